// The WebAssembly player renders what the Linux program renders, bit for bit: the built-in song
// and the shared S3M songs (packed by the Linux tinysong-pack), rendered as floats by the
// JavaScript module under node and by `tinysong --float -o` with the same kernel (the SSE2
// kernel: the 4-lane arithmetic the WebAssembly build runs in SIMD128 lanes), then compared
// sample for sample: the built-in song in floats and in 16 bits, and the shared songs that are
// short (the test songs of other players, three real songs of one to two minutes), whole. The
// long ones (an hour and a half of song together) would take minutes here; SHARED_SONGS=all in
// the environment renders every one.
// The rows too: every row the built-in song hands out while the JavaScript module renders it,
// with its frame and 32 cells, against what the C interface hands out on Linux (dump_rows). And
// a seek: rendering from a frame after a seek gives that frame's samples of the whole render,
// without seek snapshots and with them.
//
//   node node_render.js TINYSONG_JS WASM TINYSONG TINYSONG_PACK WORK_DIR SHARED_MODULES DUMP_ROWS
//                       BUILTIN_IMAGE
'use strict';
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');
const wavData = require('./wav-data.js');

const [tinysongJs, wasmPath, linuxPlayer, packer, work, shared, dumpRows, builtinImage] = process.argv.slice(2);
const shortSongs = /^(libxmp|openmpt)-test-|^defgsus-(DAS_S-OUTRO|TRASH2-OLDSCHOO|TRASH2-TECCA)\.s3m$/;
const everySong = process.env.SHARED_SONGS === 'all';
fs.mkdirSync(work, {recursive: true});
const Tinysong = require(path.resolve(tinysongJs));

function linuxRender(image, float) {
    const out = path.join(work, 'linux.wav');
    const args = ['-q', '--max-length', '10h', '-o', out];
    if (float)
        args.unshift('--float');
    if (image)
        args.push(image);
    execFileSync(linuxPlayer, args, {env: {...process.env, TINYSONG_KERNEL: 'sse2'}, stdio: 'inherit'});
    return wavData(out);
}

// Every frame the song renders, in 2048-frame calls as the program pulls them; each row handed
// out goes to rows, as dump_rows writes it.
function wasmRender(song, float, rows = []) {
    const parts = [];
    const hex = (value) => value.toString(16).padStart(2, '0');
    for (;;) {
        const view = float ? song.render(2048) : song.renderInt16(2048);
        for (let row = song.nextRow(0); row; row = song.nextRow(0)) {
            const cells = row.cells.map((c) => ' ' + [c.note, c.instrument, c.volume, c.command, c.info].map(hex).join(''));
            rows.push(`${row.frame} ${row.order} ${row.pattern} ${row.row}${cells.join('')}`);
        }
        if (view.length === 0)
            break;
        parts.push(Buffer.from(view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength)));
    }
    return Buffer.concat(parts);
}

// The program writes whole blocks up to the one in which the song ends; the interface hands out
// the same blocks. Equal means the same length and the same bytes.
function compare(name, linux, wasm, bytesPerSample) {
    const frames = linux.length / bytesPerSample / 2;
    if (linux.length !== wasm.length) {
        console.log(`FAIL ${name}: ${wasm.length / bytesPerSample / 2} frames from WebAssembly, ${frames} from Linux`);
        return false;
    }
    const index = linux.compare(wasm) === 0 ? -1 : linux.findIndex((b, i) => b !== wasm[i]);
    if (index >= 0) {
        const sample = Math.floor(index / bytesPerSample);
        console.log(`FAIL ${name}: first difference at frame ${Math.floor(sample / 2)} of ${frames}`);
        return false;
    }
    return true;
}

async function main() {
    const api = await Tinysong.instantiate(fs.readFileSync(wasmPath));
    let failures = 0;
    // CPU time, not wall time: the machine is shared.
    const check = (name, image) => {
        const song = image ? api.Song.load(fs.readFileSync(image)) : api.Song.loadBuiltin();
        const started = process.cpuUsage();
        const wasm = wasmRender(song, true);
        const used = process.cpuUsage(started);
        const elapsed = (used.user + used.system) / 1e6;
        const frames = wasm.length / 8;
        song.free();
        const same = compare(name, linuxRender(image, true), wasm, 4);
        if (same)
            console.log(`same ${name}: ${frames} frames (${(frames / 44100).toFixed(1)} s of song, ` +
                        `${(frames / 44100 / elapsed).toFixed(0)}x real time in WebAssembly, CPU time)`);
        failures += same ? 0 : 1;
    };

    check('the built-in song (float)', null);
    {
        const song = api.Song.loadBuiltin();
        const rows = [];
        const whole = wasmRender(song, false, rows);
        let same = compare('the built-in song (16-bit)', linuxRender(null, false), whole, 2);
        if (same)
            console.log('same the built-in song (16-bit)');
        failures += same ? 0 : 1;

        const rowsFile = path.join(work, 'builtin-rows.txt');
        execFileSync(dumpRows, [builtinImage, rowsFile]);
        const linuxRows = fs.readFileSync(rowsFile, 'latin1').split('\n').filter((line) => line);
        const differing = linuxRows.findIndex((line, i) => line !== rows[i]);
        same = linuxRows.length === rows.length && differing < 0;
        console.log(same ? `same rows of the built-in song: ${rows.length}, frames and cells`
                         : `FAIL rows of the built-in song: ${rows.length} from WebAssembly, ${linuxRows.length} ` +
                               `from Linux, first difference at row ${differing}:\n  ${rows[differing]}\n  ${linuxRows[differing]}`);
        failures += same ? 0 : 1;

        // 30 s in, two seconds of 16-bit stereo.
        const from = 30 * 44100;
        song.seek(from);
        const position = song.position(0);
        const after = Buffer.from(song.renderInt16(2 * 44100).slice().buffer);
        same = after.compare(whole.subarray(from * 4, (from + 2 * 44100) * 4)) === 0 && position.frame === from;
        console.log(same ? `same after a seek to frame ${from} (order ${position.order}, row ${position.row})`
                         : `FAIL after a seek to frame ${from}: not the whole render's frames (position ${JSON.stringify(position)})`);
        failures += same ? 0 : 1;
        song.free();
    }

    // Seeks with snapshots, as the page's player keeps them: the song played through once takes
    // them; then seeks back (between two snapshot points, onto one, to the start) and forward
    // land on the whole render's frames, which are the Linux program's. A seek without them
    // renders from the song's start; the CPU times say what they save.
    {
        const whole = wasmRender(api.Song.loadBuiltin(), false);
        const cpu = (work) => {
            const started = process.cpuUsage();
            work();
            const used = process.cpuUsage(started);
            return (used.user + used.system) / 1000;
        };
        const song = api.Song.loadBuiltin();
        const plain = api.Song.loadBuiltin();
        song.setSeekSnapshots(8 * 2048, Tinysong.Player.seekSnapshotBytes);
        wasmRender(song, false);
        const kept = song.seekSnapshots();
        let same = kept.taken > 0;
        console.log(`${same ? '' : 'FAIL '}snapshots of the built-in song: ${kept.taken} of ${kept.capacity} taken, every ` +
                    `${kept.intervalFrames} frames, ${(kept.bytesPerSnapshot / 1024).toFixed(0)} KB each`);
        failures += same ? 0 : 1;
        wasmRender(plain, false);
        const frames = 4096;
        for (const from of [100 * 44100 + 777, 5 * kept.intervalFrames, 0, 30 * 44100 + 1, 140 * 44100]) {
            if (from + frames > whole.length / 4)
                continue;
            let after;
            const fast = cpu(() => {
                song.seek(from);
                after = Buffer.from(song.renderInt16(frames).slice().buffer);
            });
            const slow = cpu(() => plain.seek(from));
            plain.renderInt16(frames);
            const expected = whole.subarray(from * 4, (from + frames) * 4);
            same = after.compare(expected) === 0 && song.position(0).frame === from + frames;
            console.log(same ? `same after a seek with snapshots to frame ${from}: ${fast.toFixed(1)} ms of CPU, ` +
                                   `${slow.toFixed(1)} ms without`
                             : `FAIL after a seek with snapshots to frame ${from}: not the whole render's frames`);
            failures += same ? 0 : 1;
        }
        song.free();
        plain.free();
    }

    if (!fs.existsSync(shared)) {
        console.log(`skipped the shared songs: the S3M songs in ${shared} are missing (the shared folder beside the repository)`);
    } else {
        for (const name of fs.readdirSync(shared).filter((n) => /\.s3m$/i.test(n)).sort()) {
            if (!everySong && !shortSongs.test(name)) {
                console.log(`left out ${name}: a long song (SHARED_SONGS=all renders it)`);
                continue;
            }
            const image = path.join(work, name.replace(/\.s3m$/i, '.bin'));
            try {
                execFileSync(packer, [path.join(shared, name), '-o', image, '--quiet'], {stdio: 'ignore'});
            } catch (error) {
                console.log(`not packed ${name}: the packer refuses it (its own tests say why)`);
                continue;
            }
            check(name, image);
        }
    }
    if (failures) {
        console.log(`${failures} renders differ`);
        process.exit(1);
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
