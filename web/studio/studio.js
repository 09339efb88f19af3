// The studio page: an S3M dropped in is packed by the packer in WebAssembly (packer.js), played
// by the player module (tinysong.js) through an AudioWorklet, and shown: the packer's warnings,
// where the image's bytes go, the timeline with the rows as they are heard, the channels'
// levels. Each instrument's encoding can be switched, heard at once, and compared with the
// packing before it (A/B). Everything runs in the page: no server is asked for anything.
//
// window.studio is the page's state and its actions, which the browser test drives.
(function () {
    'use strict';

    const maxFileBytes = 64 << 20; // what tinysong-pack reads of an S3M at most
    const $ = (id) => document.getElementById(id);
    const encodingsOffered = ['delta', 'ima', 'partial'];

    const studio = {
        ready: null, // resolves once the WebAssembly modules are compiled
        s3m: null, // {name, bytes}
        config: null, // {name, text}
        encodings: {}, // instrument number -> encoding chosen on the page
        current: null, // {image, report, warnings, parts, encodings}
        previous: null,
        playing: 'current', // which packing the player plays: 'current' or 'previous'
        player: null,
        context: null,
        messages: [],
        heardRows: [], // frames of the rows heard, for the timeline
        packCount: 0,
    };
    window.studio = studio;

    let api = null;
    let packer = null;
    studio.ready = (async () => {
        api = await Tinysong.instantiate();
        packer = await TinysongPacker.Packer.create();
    })();

    // ---- Messages ----

    function show(kind, text, list) {
        const box = $('messages');
        const p = document.createElement('div');
        p.className = kind;
        p.textContent = text;
        if (list && list.length) {
            const ul = document.createElement('ul');
            for (const item of list) {
                const li = document.createElement('li');
                li.textContent = item;
                ul.appendChild(li);
            }
            p.appendChild(ul);
        }
        box.appendChild(p);
        studio.messages.push({kind, text, list: list || []});
    }

    function clearMessages() {
        $('messages').textContent = '';
        studio.messages = [];
    }

    // ---- Files in ----

    async function takeFiles(files) {
        await studio.ready;
        clearMessages();
        let s3m = null;
        let config = null;
        for (const file of files) {
            if (/\.toml$/i.test(file.name))
                config = file;
            else
                s3m = file;
        }
        if (config) {
            if (config.size > 1 << 20) {
                show('error', `the configuration ${config.name} is larger than 1 MiB`);
                return false;
            }
            const before = studio.config;
            studio.config = {name: config.name, text: await config.text()};
            // A configuration the packer refuses does not stay in force: the page keeps packing
            // with the one it had.
            const packed = await takeSong(s3m);
            if (!packed)
                studio.config = before;
            return packed;
        }
        return takeSong(s3m);
    }

    async function takeSong(s3m) {
        if (!s3m && !studio.s3m) {
            show('error', 'no S3M module among the files dropped: drop a .s3m file (a configuration goes with one)');
            return false;
        }
        if (s3m) {
            if (s3m.size > maxFileBytes) {
                show('error', `${s3m.name} is larger than ${maxFileBytes >> 20} MiB`);
                return false;
            }
            // A new song replaces the old one only once it has packed: a file the packer
            // refuses leaves the page with the song it had.
            return repack({name: s3m.name, bytes: new Uint8Array(await s3m.arrayBuffer())}, {});
        }
        return repack(studio.s3m, studio.encodings);
    }

    // ---- Packing ----

    // Packs with the configuration and the encodings chosen here; the packing it replaces
    // becomes the previous one (A/B). Returns false, with the packer's message shown, when the
    // packer refuses; the page plays on what it had.
    async function repack(s3m, encodings) {
        const {name, bytes} = s3m;
        let result;
        try {
            result = packer.pack(bytes, studio.config ? studio.config.text : '', encodings,
                                 {s3m: name, config: studio.config && studio.config.name});
        } catch (error) {
            // The packer's own words, which name the file where it matters, as tinysong-pack's do.
            show('error', error.message, error.warnings);
            return false;
        }
        result.encodings = {...encodings};
        result.parts = imageParts(result.image, result.report);
        await measureCompressed(result.parts);
        result.gzipBytes = await gzipSize(result.image);
        if (s3m !== studio.s3m) {
            studio.s3m = s3m;
            studio.encodings = encodings;
            studio.current = null;
            studio.heardRows = [];
            studio.lastRow = null;
            if (studio.player) {
                studio.player.stop(); // a new song starts at its beginning
                studio.player = null;
            }
        }
        studio.previous = studio.current;
        studio.current = result;
        studio.packCount += 1;
        if (result.warnings.length)
            show('warning', `The packer's warnings for ${name} (what it dropped or changed):`, result.warnings);
        else
            show('note', `${name} packed without warnings.`);
        $('song').hidden = false;
        drawInstruments();
        drawChart();
        $('report').textContent = result.report.text;
        await startPlayer('current');
        return true;
    }

    // Where each byte of the image belongs, found from the image itself: every block the
    // header points at (instrument headers, sample data, device chunks, the pattern stream, the
    // chunk list) runs up to the next one.
    function imageParts(image, report) {
        const view = new DataView(image.buffer, image.byteOffset, image.byteLength);
        const starts = [{at: 0, part: 'header'}];
        const instrumentCount = view.getUint16(34, true);
        const custom = String.fromCharCode(...image.subarray(44, 48));
        let pointers = 96;
        if (custom !== 'CRSM')
            pointers += view.getUint16(32, true);
        for (let i = 0; i < instrumentCount; ++i) {
            const at = view.getUint16(pointers + 2 * i, true) * 16;
            if (!at || at + 80 > image.length)
                continue;
            const part = 'instrument ' + (i + 1);
            starts.push({at, part});
            const type = image[at];
            if (type === 1) {
                const data = (image[at + 13] * 65536 + view.getUint16(at + 14, true)) * 16;
                if (data)
                    starts.push({at: data, part});
            } else if (type === 8 || type === 9) {
                const chunk = view.getInt32(at + 40, true);
                if (chunk > 0)
                    starts.push({at: chunk, part});
            }
        }
        if (custom === 'CRSM') {
            const stream = view.getUint16(pointers + 2 * instrumentCount, true) * 16;
            if (stream)
                starts.push({at: stream, part: 'patterns'});
        }
        const chunkList = view.getInt32(54, true);
        if (chunkList > 0 && chunkList < image.length)
            starts.push({at: chunkList, part: 'chunk list'});
        starts.sort((a, b) => a.at - b.at);
        const parts = new Map();
        for (let k = 0; k < starts.length; ++k) {
            const end = k + 1 < starts.length ? starts[k + 1].at : image.length;
            const p = parts.get(starts[k].part) || {name: starts[k].part, ranges: [], bytes: 0};
            p.ranges.push([starts[k].at, end]);
            p.bytes += end - starts[k].at;
            parts.set(starts[k].part, p);
        }
        for (const instrument of report.instruments) {
            const p = parts.get('instrument ' + instrument.number);
            if (p)
                p.instrument = instrument;
        }
        const patterns = parts.get('patterns');
        if (patterns)
            patterns.s3mBytes = report.s3mPatternBytes;
        parts.get('header').s3mBytes = report.s3mHeaderBytes;
        parts.get('header').image = image;
        return parts;
    }

    async function gzipSize(bytes) {
        if (typeof CompressionStream !== 'function')
            return NaN;
        const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('gzip'));
        return (await new Response(stream).arrayBuffer()).byteLength;
    }

    async function measureCompressed(parts) {
        const image = parts.get('header').image;
        for (const part of parts.values()) {
            const pieces = part.ranges.map(([from, to]) => image.subarray(from, to));
            part.gzipBytes = await gzipSize(new Uint8Array(await new Blob(pieces).arrayBuffer()));
        }
    }

    // ---- The instrument table and the chart ----

    function encodingOf(instrument) {
        const stored = instrument.storedAs;
        if (/^delta/.test(stored))
            return 'delta';
        if (/^ima/.test(stored))
            return 'ima';
        if (/^partial/.test(stored))
            return 'partial';
        return null; // pad generator, empty, unused: nothing to choose
    }

    function drawInstruments() {
        const body = $('instruments').tBodies[0];
        body.textContent = '';
        const {report, parts} = studio.current;
        for (const instrument of report.instruments) {
            const tr = body.insertRow();
            const part = parts.get('instrument ' + instrument.number);
            tr.insertCell().textContent = instrument.number;
            tr.insertCell().textContent = instrument.name;
            const cell = tr.insertCell();
            const encoding = encodingOf(instrument);
            if (encoding) {
                const select = document.createElement('select');
                select.dataset.instrument = instrument.number;
                for (const name of encodingsOffered)
                    select.add(new Option(name, name, false, name === encoding));
                select.onchange = () => studio.setEncoding(instrument.number, select.value);
                cell.appendChild(select);
            } else {
                cell.textContent = instrument.storedAs;
            }
            tr.insertCell().textContent = instrument.s3mBytes.toLocaleString('en');
            tr.insertCell().textContent = instrument.imageBytes.toLocaleString('en');
            tr.insertCell().textContent = part ? part.gzipBytes.toLocaleString('en') : '';
            tr.insertCell().textContent = instrument.snrDecibels === null ? '' : instrument.snrDecibels.toFixed(1) + ' dB';
        }
        const r = studio.current.report;
        $('summary').textContent = `${r.imageFileBytes.toLocaleString('en')} bytes ` +
            `(${studio.current.gzipBytes.toLocaleString('en')} gzip), from ${r.s3mFileBytes.toLocaleString('en')} bytes of S3M`;
    }

    function drawChart() {
        const canvas = $('chart');
        const {parts, report} = studio.current;
        const rows = [];
        for (const part of parts.values()) {
            const label = part.instrument ? `${part.instrument.number} ${part.instrument.name}`.trim() : part.name;
            const s3m = part.instrument ? part.instrument.s3mBytes : part.s3mBytes || 0;
            rows.push({label, s3m, image: part.bytes, gzip: part.gzipBytes});
        }
        const rowHeight = 22;
        canvas.height = Math.max(60, 30 + rows.length * rowHeight);
        const g = canvas.getContext('2d');
        g.clearRect(0, 0, canvas.width, canvas.height);
        const largest = Math.max(1, ...rows.map((r) => Math.max(r.s3m, r.image)));
        const left = 190, width = canvas.width - left - 140;
        g.font = '12px sans-serif';
        g.fillStyle = '#222';
        g.fillText('S3M (grey), image (blue), image gzip (green); bytes', left, 16);
        rows.forEach((r, i) => {
            const y = 26 + i * rowHeight;
            g.fillStyle = '#222';
            g.fillText(r.label.slice(0, 28), 6, y + 13);
            g.fillStyle = '#ccc';
            g.fillRect(left, y, width * r.s3m / largest, 6);
            g.fillStyle = '#36c';
            g.fillRect(left, y + 7, width * r.image / largest, 6);
            g.fillStyle = '#2a6';
            g.fillRect(left, y + 14, width * (r.gzip || 0) / largest, 5);
            g.fillStyle = '#444';
            g.fillText(`${r.image.toLocaleString('en')} / ${(r.gzip || 0).toLocaleString('en')}`, left + width + 8, y + 13);
        });
        void report;
    }

    // ---- Playing ----

    function context() {
        if (!studio.context)
            studio.context = new AudioContext({sampleRate: api.sampleRate});
        return studio.context;
    }

    // Plays `which` packing from where the song is heard now (the start for a new song).
    async function startPlayer(which) {
        const packing = studio[which];
        if (!packing)
            return;
        let frame = 0;
        let wasPlaying = false;
        if (studio.player) {
            frame = studio.player.position().frame;
            wasPlaying = studio.isPlaying;
            studio.player.stop();
            studio.player = null;
        }
        studio.playing = which;
        const player = await Tinysong.Player.create(context(), api, packing.image);
        player.onRow = (row) => {
            studio.lastRow = row;
            studio.heardRows.push(row.frame);
        };
        if (frame > 0 && frame < player.info.lengthFrames)
            await player.seek(frame);
        studio.player = player;
        $('which').textContent = which === 'current' ? 'hearing: this packing (A)' : 'hearing: the packing before (B)';
        $('ab').disabled = !studio.previous;
        if (wasPlaying)
            play();
    }

    function play() {
        context().resume();
        studio.player.play();
        studio.isPlaying = true;
        $('play').textContent = 'Pause';
    }

    function pause() {
        studio.player.pause();
        studio.isPlaying = false;
        $('play').textContent = 'Play';
    }

    // ---- The timeline, the row and the levels, every frame ----

    const noteNames = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
    const hex = (value) => value.toString(16).toUpperCase().padStart(2, '0');

    function cellText(c) {
        const note = c.note === 255 ? '...' : c.note === 254 ? '^^^' : c.note === 253 ? '==='
                   : noteNames[c.note % 16] + (c.note >> 4);
        const instrument = c.instrument ? String(c.instrument).padStart(2, '0') : '..';
        const volume = c.volume === 255 ? '..' : String(c.volume).padStart(2, '0');
        const command = c.command ? (c.command < 27 ? String.fromCharCode(64 + c.command) : hex(c.command)) + hex(c.info)
                                  : '...';
        return `${note} ${instrument} ${volume} ${command}`;
    }

    function time(frames) {
        const seconds = frames / 44100;
        return `${Math.floor(seconds / 60)}:${(seconds % 60).toFixed(1).padStart(4, '0')}`;
    }

    function drawFrame() {
        requestAnimationFrame(drawFrame);
        const player = studio.player;
        if (!player)
            return;
        const p = player.position();
        const length = player.info.lengthFrames || 1;
        const canvas = $('timeline');
        const g = canvas.getContext('2d');
        g.clearRect(0, 0, canvas.width, canvas.height);
        g.fillStyle = '#eef';
        g.fillRect(0, 20, canvas.width, 30);
        g.fillStyle = '#99c';
        for (const frame of studio.heardRows)
            g.fillRect(canvas.width * frame / length, 44, 1, 6);
        g.fillStyle = '#36c';
        g.fillRect(0, 20, canvas.width * Math.min(1, p.frame / length), 4);
        g.fillStyle = '#c33';
        g.fillRect(canvas.width * Math.min(1, p.frame / length) - 1, 14, 2, 42);
        g.fillStyle = '#222';
        g.font = '12px sans-serif';
        const at = p.s3m.order >= 0 && player.info.fromS3m
                       ? `S3M order ${p.s3m.order}, pattern ${p.s3m.pattern}, row ${p.s3m.row}`
                       : `order ${p.order}, pattern ${p.pattern}, row ${p.row}`;
        g.fillText(`${time(p.frame)} / ${time(length)}   ${at}   speed ${p.speed}, tempo ${p.tempo}` +
                   (p.ended ? '   (ended)' : ''), 4, 13);
        g.fillText(player.info.name, 4, 66);
        const row = studio.lastRow;
        if (row) {
            const mask = player.info.channelMask;
            const cells = row.cells.filter((_, c) => mask & (1 << c)).map(cellText);
            $('row').textContent = `${String(row.row).padStart(2, '0')} | ` + cells.join(' | ');
        }
        drawLevels(player.levels(), player.info.channelMask);
    }

    function drawLevels(levels, mask) {
        const canvas = $('levels');
        const g = canvas.getContext('2d');
        g.clearRect(0, 0, canvas.width, canvas.height);
        const channels = [];
        for (let c = 0; c < 32; ++c)
            if (mask & (1 << c))
                channels.push(c);
        const slot = canvas.width / Math.max(1, channels.length);
        channels.forEach((c, k) => {
            const x = k * slot;
            for (const [side, value] of [[0, levels.left[c]], [1, levels.right[c]]]) {
                const h = Math.min(1, value) * (canvas.height - 16);
                g.fillStyle = value > 1 ? '#c33' : '#2a6';
                g.fillRect(x + 4 + side * (slot / 2 - 2), canvas.height - 14 - h, slot / 2 - 6, h);
            }
            g.fillStyle = '#444';
            g.font = '11px sans-serif';
            g.fillText(String(c), x + slot / 2 - 6, canvas.height - 2);
        });
    }

    // ---- Downloads ----

    function download(bytes, name, type) {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob([bytes], {type}));
        a.download = name;
        a.click();
        setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }

    // The configuration that made the current packing: the one dropped in (if any) with the
    // encodings chosen here written into its [instrument.N] sections.
    studio.configText = function () {
        const chosen = {...(studio.current ? studio.current.encodings : studio.encodings)};
        const lines = (studio.config ? studio.config.text : '').split('\n');
        const out = [];
        let section = null;
        let sectionHasEncoding = false;
        const closeSection = () => {
            if (section !== null && chosen[section] !== undefined) {
                if (!sectionHasEncoding)
                    out.push(`encoding = "${chosen[section]}"`);
                delete chosen[section];
            }
        };
        for (const line of lines) {
            const header = /^\s*\[\s*instrument\.(\d+)\s*\]/.exec(line);
            if (/^\s*\[/.test(line)) {
                closeSection();
                section = header ? Number(header[1]) : null;
                sectionHasEncoding = false;
            } else if (section !== null && chosen[section] !== undefined && /^\s*encoding\s*=/.test(line)) {
                out.push(`encoding = "${chosen[section]}"`);
                sectionHasEncoding = true;
                continue;
            }
            out.push(line);
        }
        closeSection();
        while (out.length && out[out.length - 1] === '')
            out.pop();
        if (!studio.config)
            out.push(`# tinysong-pack configuration for ${studio.s3m.name}, from the studio page`);
        for (const [number, encoding] of Object.entries(chosen))
            out.push('', `[instrument.${number}]`, `encoding = "${encoding}"`);
        return out.join('\n') + '\n';
    };

    // ---- Actions (the page's controls, and the browser test) ----

    studio.takeFiles = takeFiles;

    studio.setEncoding = async function (instrument, encoding) {
        const before = studio.encodings[instrument];
        studio.encodings[instrument] = encoding;
        clearMessages();
        const packed = await repack(studio.s3m, studio.encodings);
        if (!packed) {
            // The choice in place before this one stays (none: the configuration's).
            if (before === undefined)
                delete studio.encodings[instrument];
            else
                studio.encodings[instrument] = before;
            drawInstruments(); // the select shows what is still in place
        }
        return packed;
    };

    studio.switchAB = () => startPlayer(studio.playing === 'current' ? 'previous' : 'current');

    // The current packing rendered through the player in an OfflineAudioContext (as the page
    // plays it, without a sound card): `frames` frames, interleaved.
    studio.renderOffline = async function (frames, which = 'current') {
        const offline = new OfflineAudioContext({numberOfChannels: 2, length: frames, sampleRate: api.sampleRate});
        const player = await Tinysong.Player.create(offline, api, studio[which].image, {playing: true});
        const buffer = await offline.startRendering();
        player.stop();
        const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
        const out = new Float32Array(frames * 2);
        for (let i = 0; i < frames; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
        return out;
    };

    // ---- Wiring ----

    const drop = $('drop');
    drop.addEventListener('dragover', (event) => {
        event.preventDefault();
        drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (event) => {
        event.preventDefault();
        drop.classList.remove('over');
        studio.lastDrop = takeFiles([...event.dataTransfer.files]);
    });
    $('files').addEventListener('change', (event) => {
        studio.lastDrop = takeFiles([...event.target.files]);
    });
    $('play').onclick = () => (studio.isPlaying ? pause() : play());
    $('ab').onclick = () => studio.switchAB();
    $('download-image').onclick = () =>
        download(studio[studio.playing].image, studio.s3m.name.replace(/\.s3m$/i, '') + '.bin', 'application/octet-stream');
    $('download-config').onclick = () =>
        download(studio.configText(), studio.s3m.name.replace(/\.s3m$/i, '') + '.toml', 'application/toml');
    $('timeline').onclick = (event) => {
        if (!studio.player)
            return;
        const rect = event.target.getBoundingClientRect();
        studio.player.seek(studio.player.info.lengthFrames * (event.clientX - rect.left) / rect.width);
    };
    requestAnimationFrame(drawFrame);
})();
