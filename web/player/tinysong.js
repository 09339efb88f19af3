// tinysong for web productions: the player compiled to WebAssembly, played through an
// AudioWorklet, with the position and the rows of what is being heard.
//
// A classic script (it works from file://, where browsers refuse module scripts): in a page it
// defines the global `Tinysong`; under node, require() returns the same object.
//
//   const tinysong = await Tinysong.instantiate(wasmBytes);    // or Tinysong.instantiate() with
//                                                              // tinysong-wasm.js loaded first
//   const player = await Tinysong.Player.create(audioContext, tinysong, imageBytes);
//   player.onRow = (row) => { ... row.cells[channel].note ... }; // as each row is heard
//   player.play();
//   requestAnimationFrame(function draw() { const p = player.position(); ...; requestAnimationFrame(draw); });
//
// Without a browser, a Song renders frames itself (Song.render), bit for bit what the tinysong
// program renders with its SSE2 kernel.
//
// The meanings of every field are those of include/tinysong/tinysong_c.h: a position is
// tinysong_position (order, pattern, row, tick, speed, tempo, rowPosition, ended, and the S3M's
// order, pattern, row and tick in `s3m`), a row is tinysong_row_event (frame, order, pattern,
// row, tempo, speed, 32 cells of note, instrument, volume, command, info; `s3m` with its order,
// pattern, row and rowStart), levels are tinysong_levels (peak per pattern channel, left and
// right). Errors throw a TinysongError carrying the C interface's code and message.
(function (root) {
    'use strict';

    // Everything that talks to the WebAssembly instance, as one function whose text the
    // AudioWorklet's code includes as well (a worklet cannot load scripts of its own).
    function binding(instance) {
        const e = instance.exports;
        if (e._initialize)
            e._initialize();
        const sampleRate = 44100;
        const channels = 32;

        class TinysongError extends Error {
            constructor(code, message) {
                super(message);
                this.name = 'TinysongError';
                this.code = code;
            }
        }

        function f64(address, count) {
            return new Float64Array(e.memory.buffer, address, count);
        }

        function cString(address) {
            const bytes = new Uint8Array(e.memory.buffer, address);
            let end = 0;
            while (bytes[end] !== 0)
                ++end;
            let text = '';
            for (let i = 0; i < end; ++i)
                text += String.fromCharCode(bytes[i]);
            return text;
        }

        function lastError() {
            return new TinysongError(e.ts_error_code(), cString(e.ts_error_message()));
        }

        function check(code) {
            if (code !== 0)
                throw new TinysongError(code, ['', 'invalid argument', 'load failed', 'song already loaded',
                                              'out of memory', 'the song never plays that row', 'too large',
                                              'file error'][code] || 'error ' + code);
        }

        class Song {
            constructor(handle) {
                this.handle = handle;
                this.buffer = 0; // scratch for render, grown as asked
                this.bufferFrames = 0;
            }

            static load(image) {
                const bytes = image instanceof Uint8Array ? image : new Uint8Array(image);
                const address = e.ts_alloc(Math.max(bytes.length, 1));
                if (!address)
                    throw new TinysongError(4, 'out of memory');
                new Uint8Array(e.memory.buffer, address, bytes.length).set(bytes);
                const handle = e.ts_load(address, bytes.length);
                e.ts_release(address);
                if (!handle)
                    throw lastError();
                return new Song(handle);
            }

            // Only tinysong-player-song.wasm has the built-in song.
            static loadBuiltin() {
                if (!e.ts_load_builtin)
                    throw new TinysongError(1, 'this player has no built-in song (tinysong-player-song.wasm has it)');
                const handle = e.ts_load_builtin();
                if (!handle)
                    throw lastError();
                return new Song(handle);
            }

            free() {
                e.ts_free(this.handle);
                e.ts_release(this.buffer);
                this.handle = 0;
                this.buffer = 0;
            }

            reserve(frames) {
                if (frames > this.bufferFrames) {
                    e.ts_release(this.buffer);
                    this.buffer = e.ts_alloc(frames * 8);
                    if (!this.buffer)
                        throw new TinysongError(4, 'out of memory');
                    this.bufferFrames = frames;
                }
            }

            // Up to `frames` frames as interleaved floats (fewer at the end of the song; a view
            // into the module's memory, valid until the next call).
            render(frames) {
                this.reserve(frames);
                const done = e.ts_render_float(this.handle, this.buffer, frames);
                return new Float32Array(e.memory.buffer, this.buffer, done * 2);
            }

            // The same as 16-bit samples, as the program writes them.
            renderInt16(frames) {
                this.reserve(frames);
                const done = e.ts_render_int16(this.handle, this.buffer, frames);
                return new Int16Array(e.memory.buffer, this.buffer, done * 2);
            }

            get frame() {
                return e.ts_frame(this.handle);
            }

            get lengthFrames() {
                return e.ts_length_frames(this.handle);
            }

            ended(latencyFrames = 0) {
                return e.ts_ended(this.handle, latencyFrames) !== 0;
            }

            position(latencyFrames = 0) {
                const v = f64(e.ts_position(this.handle, latencyFrames), 13);
                return {frame: v[0], order: v[1], pattern: v[2], row: v[3], tick: v[4], speed: v[5], tempo: v[6],
                        rowPosition: v[7], ended: v[8] !== 0,
                        s3m: {order: v[9], pattern: v[10], row: v[11], tick: v[12]}};
            }

            // The next row due at the frame heard (latencyFrames before the frames rendered), or null.
            nextRow(latencyFrames = 0) {
                if (!e.ts_next_row(this.handle, latencyFrames))
                    return null;
                const v = f64(e.ts_row_values(), 10);
                const bytes = new Uint8Array(e.memory.buffer, e.ts_row_cells(), channels * 5);
                const cells = [];
                for (let c = 0; c < channels; ++c) {
                    const b = bytes.subarray(c * 5, c * 5 + 5);
                    cells.push({note: b[0], instrument: b[1], volume: b[2], command: b[3], info: b[4]});
                }
                return {frame: v[0], order: v[1], pattern: v[2], row: v[3], tempo: v[4], speed: v[5], cells,
                        s3m: {order: v[6], pattern: v[7], row: v[8], rowStart: v[9] !== 0}};
            }

            // Peaks over the frames of the last render call: {left: [32], right: [32]}.
            levels() {
                const v = new Float32Array(e.memory.buffer, e.ts_levels(this.handle), channels * 2);
                return {left: Array.from(v.subarray(0, channels)), right: Array.from(v.subarray(channels))};
            }

            seek(frame) {
                check(e.ts_seek(this.handle, Math.max(0, Math.floor(frame))));
            }

            seekToRow(order, row) {
                check(e.ts_seek_to_row(this.handle, order, row));
            }

            prepareSeeking() {
                check(e.ts_prepare_seeking(this.handle));
            }

            // Seek snapshots every intervalFrames of the first pass within budgetBytes (the
            // interval doubled until the pass fits; 0 bytes: none). Reserved here, at once;
            // taken as rendering passes their points.
            setSeekSnapshots(intervalFrames, budgetBytes) {
                check(e.ts_set_seek_snapshots(this.handle, intervalFrames, budgetBytes));
            }

            seekSnapshots() {
                const v = f64(e.ts_seek_snapshots(this.handle), 4);
                return {bytesPerSnapshot: v[0], intervalFrames: v[1], capacity: v[2], taken: v[3]};
            }

            setRepeatCount(count) {
                e.ts_set_repeat_count(this.handle, count);
            }

            setChannelMuted(channel, muted) {
                check(e.ts_set_channel_muted(this.handle, channel, muted ? 1 : 0));
            }

            info() {
                const v = f64(e.ts_info(this.handle), 19);
                let name = cString(e.ts_info_name());
                return {name, orderCount: v[0], initialSpeed: v[1], initialTempo: v[2], lengthFrames: v[3],
                        channelCount: v[4], channelMask: v[5], songMutedChannels: v[6], patternCount: v[7],
                        instrumentCount: v[8], initialGlobalVolume: v[9], masterVolume: v[10], stereo: v[11] !== 0,
                        customImage: v[12] !== 0, masterDevice: v[13] !== 0, audible: v[14] !== 0,
                        fromS3m: v[15] !== 0, s3mOrderCount: v[16], s3mInitialSpeed: v[17],
                        s3mInitialTempo: v[18]};
            }
        }

        return {Song, TinysongError, sampleRate, memory: () => e.memory};
    }


    // ---- Playing through an AudioWorklet ----
    //
    // The song lives in the audio rendering thread (the worklet), which renders 128 frames per
    // call straight into the output and sends the rows it handed out, the levels and where the
    // song stands, in batches. This side maps the time being heard (the context's output
    // timestamp, which counts the output's latency) to a song frame and releases each row when
    // its frame is heard: the latency-corrected position and row events of the C interface.

    // Runs in the AudioWorkletGlobalScope, with `binding` defined beside it.
    function workletMain() {
        const framesPerPost = 512; // about 12 ms between messages

        class TinysongProcessor extends AudioWorkletProcessor {
            constructor(options) {
                super();
                const o = options.processorOptions;
                this.api = binding(new WebAssembly.Instance(o.module, {}));
                this.playing = Boolean(o.playing);
                this.ended = false;
                this.rows = [];
                this.batchFrames = 0;
                this.levelsNow = null;
                this.endSent = false;
                this.port.onmessage = (event) => this.command(event.data);
                try {
                    this.song = o.image ? this.api.Song.load(o.image) : this.api.Song.loadBuiltin();
                    if (o.repeatCount !== undefined)
                        this.song.setRepeatCount(o.repeatCount);
                    // Seek snapshots, kept as the song plays: a seek back to what has been heard
                    // (or a seek forward has passed) renders at most one interval from the
                    // snapshot before it, not the song from its start. A song whose first
                    // pass does not fit the budget keeps them further apart. Made after the
                    // repeat mode, which discards them.
                    if (o.seekSnapshotBytes > 0)
                        this.song.setSeekSnapshots(8 * 2048, o.seekSnapshotBytes);
                    this.song.levels(); // levels are measured from the first call on
                    this.port.postMessage({type: 'loaded', info: this.song.info(), frame: this.song.frame});
                } catch (error) {
                    this.port.postMessage({type: 'error', code: error.code, message: error.message});
                    this.song = null;
                }
            }

            command(message) {
                if (!this.song)
                    return;
                try {
                    if (message.type === 'play') {
                        this.playing = true;
                    } else if (message.type === 'pause') {
                        this.playing = false;
                    } else if (message.type === 'seek' || message.type === 'seekToRow') {
                        if (message.type === 'seek')
                            this.song.seek(message.frame);
                        else
                            this.song.seekToRow(message.order, message.row);
                        this.rows = [];
                        this.batchFrames = 0;
                        this.ended = false;
                        this.endSent = false;
                        while (this.song.nextRow(0)) {} // rows before the new frame are not heard
                        this.port.postMessage({type: 'seeked', id: message.id, frame: this.song.frame,
                                               position: this.song.position(0)});
                    } else if (message.type === 'mute') {
                        this.song.setChannelMuted(message.channel, message.muted);
                    } else if (message.type === 'repeat') {
                        this.song.setRepeatCount(message.count);
                    } else if (message.type === 'stop') {
                        this.song.free();
                        this.song = null;
                    }
                } catch (error) {
                    this.port.postMessage({type: 'error', id: message.id, code: error.code, message: error.message});
                }
            }

            // Renders into the output while playing and sends, in batches of about 512 frames,
            // where a run of frames played: from context frame `contextFrame` on, song frames
            // `songFrame` .. songFrame + frames (consecutive calls render consecutive frames),
            // with the rows handed out meanwhile and the levels of the last call.
            process(inputs, outputs) {
                if (!this.song)
                    return false;
                const out = outputs[0];
                const frames = out[0].length;
                if (this.playing && !this.ended) {
                    if (this.batchFrames === 0) {
                        this.batchContextFrame = currentFrame;
                        this.batchSongFrame = this.song.frame;
                    }
                    const view = this.song.render(frames);
                    const done = view.length / 2;
                    const left = out[0], right = out[1] || out[0];
                    for (let i = 0; i < done; ++i) {
                        left[i] = view[2 * i];
                        right[i] = view[2 * i + 1];
                    }
                    for (let row = this.song.nextRow(0); row; row = this.song.nextRow(0))
                        this.rows.push(row);
                    this.batchFrames += done;
                    this.levelsNow = done ? this.song.levels() : this.levelsNow;
                    if (done < frames)
                        this.ended = true;
                }
                // A pause or the end closes the batch: the context goes on without the song.
                const closing = !this.playing || this.ended;
                if (this.batchFrames >= framesPerPost || (closing && (this.batchFrames || this.rows.length)) ||
                    (this.ended && !this.endSent)) {
                    this.port.postMessage({type: 'block', contextFrame: this.batchContextFrame,
                                           songFrame: this.batchSongFrame, frames: this.batchFrames,
                                           rows: this.rows, levels: this.levelsNow, ended: this.ended});
                    this.endSent = this.ended;
                    this.rows = [];
                    this.batchFrames = 0;
                }
                return true;
            }
        }
        registerProcessor('tinysong', TinysongProcessor);
    }

    const workletSource = () =>
        `'use strict';\nconst binding = ${binding.toString()};\n(${workletMain.toString()})();\n`;

    class Player {
        // A player on `context` (an AudioContext or OfflineAudioContext at 44,100 Hz) for the
        // image's bytes (null: the built-in song); `api` is what instantiate() returned.
        // options: playing (true: plays from the context's first frame, as an
        // OfflineAudioContext needs), repeatCount (tinysong_set_repeat_count), destination (the
        // node to connect to; the context's destination by default), seekSnapshotBytes (the
        // memory for seek snapshots, Player.seekSnapshotBytes unless given; 0: none, and a seek
        // back renders the song again from its start).
        static async create(context, api, image, options = {}) {
            if (context.sampleRate !== api.sampleRate)
                throw new api.TinysongError(1, `the context runs at ${context.sampleRate} Hz; tinysong plays at 44100 Hz ` +
                                                   '(new AudioContext({sampleRate: 44100}))');
            if (!Player.registered.has(context)) {
                // A data: URL, not a blob: one: a page opened from file:// has an opaque origin,
                // and Chromium refuses a worklet from a blob: URL of such an origin.
                await context.audioWorklet.addModule('data:text/javascript,' + encodeURIComponent(workletSource()));
                Player.registered.add(context);
            }
            const node = new AudioWorkletNode(context, 'tinysong', {
                numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
                processorOptions: {module: api.module, image: image ? new Uint8Array(image) : null,
                                   repeatCount: options.repeatCount, playing: options.playing,
                                   seekSnapshotBytes: options.seekSnapshotBytes ?? Player.seekSnapshotBytes}});
            const player = new Player(context, node);
            await player.loaded;
            (options.destination || context.destination) && node.connect(options.destination || context.destination);
            return player;
        }

        constructor(context, node) {
            this.context = context;
            this.node = node;
            this.onRow = null; // called with each row as it is heard
            this.onEnded = null;
            this.info = null;
            this.segments = []; // {contextFrame, songFrame, frames, levels}, oldest first
            this.pendingRows = [];
            this.heardRows = []; // the last rows heard, for the position
            this.lastRow = null;
            this.startFrame = 0;
            this.requests = new Map();
            this.nextId = 1;
            this.endedReported = false;
            this.loaded = new Promise((resolve, reject) => {
                node.port.onmessage = (event) => {
                    const m = event.data;
                    if (m.type === 'loaded') {
                        this.info = m.info;
                        resolve();
                    } else if (m.type === 'error' && !this.info) {
                        reject(new Error(m.message));
                    } else {
                        this.receive(m);
                    }
                };
            });
            this.timer = null;
        }

        receive(m) {
            if (m.type === 'block') {
                if (m.frames)
                    this.segments.push({contextFrame: m.contextFrame, songFrame: m.songFrame, frames: m.frames,
                                        levels: m.levels, ended: m.ended});
                for (const row of m.rows)
                    this.pendingRows.push(row);
                if (m.ended)
                    this.endFrame = m.songFrame + m.frames;
            } else if (m.type === 'seeked' || m.type === 'error') {
                if (m.type === 'seeked') {
                    this.segments = [];
                    this.pendingRows = [];
                    this.lastRow = null;
                    this.startFrame = m.frame;
                    this.seekPosition = m.position;
                    this.endFrame = undefined;
                    this.endedReported = false;
                }
                const request = this.requests.get(m.id);
                if (request) {
                    this.requests.delete(m.id);
                    m.type === 'error' ? request.reject(new Error(m.message)) : request.resolve();
                }
            }
        }

        request(message) {
            const id = this.nextId++;
            return new Promise((resolve, reject) => {
                this.requests.set(id, {resolve, reject});
                this.node.port.postMessage({...message, id});
            });
        }

        play() {
            this.node.port.postMessage({type: 'play'});
            if (!this.timer && typeof setInterval === 'function')
                this.timer = setInterval(() => this.poll(), 5);
        }

        pause() {
            this.node.port.postMessage({type: 'pause'});
        }

        seek(frame) {
            return this.request({type: 'seek', frame});
        }

        seekToRow(order, row) {
            return this.request({type: 'seekToRow', order, row});
        }

        setChannelMuted(channel, muted) {
            this.node.port.postMessage({type: 'mute', channel, muted});
        }

        setRepeatCount(count) {
            this.node.port.postMessage({type: 'repeat', count});
        }

        stop() {
            clearInterval(this.timer);
            this.timer = null;
            this.node.port.postMessage({type: 'stop'});
            this.node.disconnect();
        }

        // The context frame being heard now: the output timestamp (which has the output's
        // latency in it) moved on by the time since it was taken.
        heardContextFrame() {
            const c = this.context;
            if (typeof c.getOutputTimestamp === 'function') {
                const t = c.getOutputTimestamp();
                if (t.contextTime !== undefined && t.performanceTime !== undefined && t.performanceTime > 0)
                    return Math.max(0, (t.contextTime + (performance.now() - t.performanceTime) / 1000) * c.sampleRate);
            }
            return Math.max(0, (c.currentTime - (c.outputLatency || 0) - (c.baseLatency || 0)) * c.sampleRate);
        }

        // The song frame being heard: the newest segment that has begun to play.
        heardFrame() {
            const now = this.heardContextFrame();
            let frame = this.startFrame;
            let drop = 0;
            for (let i = 0; i < this.segments.length; ++i) {
                const s = this.segments[i];
                if (s.contextFrame > now)
                    break;
                frame = s.songFrame + Math.min(s.frames, Math.floor(now - s.contextFrame));
                this.heardLevels = s.levels;
                drop = i;
            }
            this.segments.splice(0, drop); // keep the one playing
            return frame;
        }

        // Releases the rows heard by now to onRow; called every few milliseconds while playing
        // (and by position()).
        poll() {
            const frame = this.heardFrame();
            while (this.pendingRows.length && this.pendingRows[0].frame <= frame) {
                const row = this.pendingRows.shift();
                this.lastRow = row;
                if (this.onRow)
                    this.onRow(row);
            }
            if (this.endFrame !== undefined && frame >= this.endFrame && !this.endedReported) {
                this.endedReported = true;
                if (this.onEnded)
                    this.onEnded();
            }
            return frame;
        }

        // Where the song is at the frame being heard (tinysong_position's fields).
        position() {
            const frame = this.poll();
            const row = this.lastRow;
            if (!row) {
                const p = this.seekPosition || {order: 0, pattern: 0, row: 0, tick: 0, speed: this.info.initialSpeed,
                                                tempo: this.info.initialTempo, rowPosition: 0,
                                                s3m: {order: 0, pattern: 0, row: 0, tick: 0}};
                return {...p, frame, ended: false};
            }
            // A tick lasts (44100 * 640) div (tempo * 256) frames.
            const tickFrames = Math.floor((44100 * 640) / (row.tempo * 256));
            const into = frame - row.frame;
            const tick = Math.min(row.speed - 1, Math.floor(into / tickFrames));
            const ended = this.endFrame !== undefined && frame >= this.endFrame;
            return {frame, order: row.order, pattern: ended ? 255 : row.pattern, row: row.row, tick,
                    speed: row.speed, tempo: row.tempo,
                    rowPosition: row.row + Math.min(0.999999, into / (tickFrames * row.speed)), ended,
                    s3m: {order: row.s3m.order, pattern: row.s3m.pattern, row: row.s3m.row, tick}};
        }

        // The peak levels of the frames being heard ({left: [32], right: [32]}).
        levels() {
            this.heardFrame();
            return this.heardLevels || {left: new Array(32).fill(0), right: new Array(32).fill(0)};
        }
    }
    Player.registered = new WeakSet();
    // 32 MiB: a snapshot every 0.37 s for some 7 minutes of a song without the master device's
    // echo lines (about 30 KB each; longer songs keep them further apart), every 3 s for the
    // built-in song (386 KB each): a seek renders at most that far, some 50 ms here against a
    // second from the start. WebAssembly memory never shrinks, so more is not the default.
    Player.seekSnapshotBytes = 32 << 20;

    async function instantiate(wasm) {
        if (wasm === undefined && root.TinysongWasm)
            wasm = root.TinysongWasm.player();
        const module = wasm instanceof WebAssembly.Module ? wasm : await WebAssembly.compile(wasm);
        const instance = await WebAssembly.instantiate(module, {});
        const api = binding(instance);
        api.module = module;
        return api;
    }

    const Tinysong = {instantiate, binding, Player};
    if (typeof module === 'object' && module.exports)
        module.exports = Tinysong;
    else
        root.Tinysong = Tinysong;
})(typeof globalThis !== 'undefined' ? globalThis : this);
