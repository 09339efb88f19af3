// The studio page in headless Chromium, driven through the DevTools protocol on a pipe (no
// WebSocket client, no npm package): it loads the page from file://, drops a shared S3M on it,
// renders the packed song through the player's AudioWorklet in an OfflineAudioContext and
// compares the samples with the Linux program's render of the image the page made (same
// kernel: SSE2), switches one instrument's encoding (the reported size and the sound must
// change, and the new image must again render the same on both sides), then another one to a
// partial stream (the same again), drops a file that is
// no S3M (the packer's message, and the page keeps its song), and keeps screenshots.
//
//   node browser_studio.js SITE TINYSONG TINYSONG_PACK WORK_DIR S3M
'use strict';
const fs = require('fs');
const path = require('path');
const {spawn, spawnSync, execFileSync} = require('child_process');
const wavData = require('./wav-data.js');

const [site, linuxPlayer, linuxPacker, work, s3mPath] = process.argv.slice(2);
const renderFrames = 10 * 44100;
fs.mkdirSync(work, {recursive: true});

function fail(message) {
    console.log('FAIL ' + message);
    process.exitCode = 1;
}

// ---- The browser and its protocol ----

function launch() {
    const browser = process.env.CHROMIUM || 'chromium';
    const child = spawn(browser, ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
                                  '--no-default-browser-check', '--remote-debugging-pipe',
                                  '--autoplay-policy=no-user-gesture-required', '--window-size=1100,1500',
                                  `--user-data-dir=${path.join(work, 'profile')}`, 'about:blank'],
                        {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const pending = new Map();
    const listeners = [];
    let nextId = 1;
    let buffer = '';
    child.stdio[4].on('data', (chunk) => {
        buffer += chunk.toString('utf8');
        let end;
        while ((end = buffer.indexOf('\0')) >= 0) {
            const message = JSON.parse(buffer.slice(0, end));
            buffer = buffer.slice(end + 1);
            if (message.id && pending.has(message.id)) {
                const {resolve, reject} = pending.get(message.id);
                pending.delete(message.id);
                message.error ? reject(new Error(JSON.stringify(message.error))) : resolve(message.result);
            } else {
                for (const listener of listeners)
                    listener(message);
            }
        }
    });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, {resolve, reject});
        child.stdio[3].write(JSON.stringify({id, method, params, sessionId}) + '\0');
    });
    return {child, send, listeners, exited, stderr: () => stderr};
}

async function openPage(browser, url) {
    const {targetInfos} = await browser.send('Target.getTargets');
    const page = targetInfos.find((t) => t.type === 'page');
    const {sessionId} = await browser.send('Target.attachToTarget', {targetId: page.targetId, flatten: true});
    const send = (method, params) => browser.send(method, params, sessionId);
    const logs = [];
    browser.listeners.push((m) => {
        if (m.sessionId !== sessionId)
            return;
        if (m.method === 'Runtime.consoleAPICalled')
            logs.push(m.params.args.map((a) => a.value).join(' '));
        if (m.method === 'Runtime.exceptionThrown')
            logs.push('exception: ' + JSON.stringify(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text));
    });
    await send('Runtime.enable');
    await send('Page.enable');
    const loaded = new Promise((resolve) => browser.listeners.push((m) => {
        if (m.sessionId === sessionId && m.method === 'Page.loadEventFired')
            resolve();
    }));
    await send('Page.navigate', {url});
    await loaded;
    const evaluate = async (expression) => {
        const result = await send('Runtime.evaluate', {expression, awaitPromise: true, returnByValue: true});
        if (result.exceptionDetails)
            throw new Error('in the page: ' + (result.exceptionDetails.exception?.description || result.exceptionDetails.text) +
                            '\n' + logs.join('\n'));
        return result.result.value;
    };
    const screenshot = async (name) => {
        const {data} = await send('Page.captureScreenshot', {format: 'png', captureBeyondViewport: true});
        fs.writeFileSync(path.join(work, name), Buffer.from(data, 'base64'));
        console.log(`screenshot ${path.join(work, name)}`);
    };
    return {evaluate, screenshot, logs};
}

// ---- The comparison ----

function linuxRender(image, name) {
    const imageFile = path.join(work, name + '.bin');
    const wav = path.join(work, name + '-linux.wav');
    fs.writeFileSync(imageFile, image);
    execFileSync(linuxPlayer, ['-q', '--float', '--max-length', '10h', '-o', wav, imageFile],
                 {env: {...process.env, TINYSONG_KERNEL: 'sse2'}, stdio: 'inherit'});
    return wavData(wav);
}

// The same song packed by tinysong-pack with the options given, in WORK_DIR (a configuration
// named there is named as the page names a dropped one): {image, warnings, error}, each line
// as it follows "tinysong-pack: warning: " or "error: ".
function linuxPack(options, name) {
    const imageFile = name + '-linux.bin';
    const run = spawnSync(path.resolve(linuxPacker), ['-q', ...options, '-o', imageFile, path.resolve(s3mPath)], {cwd: work});
    const lines = run.stderr.toString().split('\n');
    const said = (kind) => lines.filter((l) => l.startsWith(`tinysong-pack: ${kind}: `)).map((l) => l.slice(`tinysong-pack: ${kind}: `.length));
    return {image: run.status === 0 ? fs.readFileSync(path.join(work, imageFile)) : null, warnings: said('warning'),
            error: said('error')[0]};
}

// The browser's frames against the Linux render's: the same bytes where both have frames, and
// silence in the browser after the song's last block.
function compare(name, browser, linux) {
    const common = Math.min(browser.length, linux.length);
    const b = browser.subarray(0, common), l = linux.subarray(0, common);
    if (b.compare(l) !== 0) {
        const index = b.findIndex((x, i) => x !== l[i]);
        fail(`${name}: the browser's render differs from Linux's at frame ${Math.floor(index / 8)}`);
        return false;
    }
    if (browser.subarray(common).some((x) => x !== 0)) {
        fail(`${name}: the browser plays on after the song's end`);
        return false;
    }
    console.log(`same ${name}: ${common / 8} frames, bit for bit`);
    return true;
}

async function main() {
    const browser = launch();
    const watchdog = setTimeout(() => {
        fail('the browser test took more than 4 minutes');
        browser.child.kill();
        process.exit(1);
    }, 240000);
    try {
        const page = await openPage(browser, 'file://' + path.resolve(site, 'index.html'));
        await page.evaluate('studio.ready');
        const name = path.basename(s3mPath);
        const drop = (bytes, fileName) => page.evaluate(`(async () => {
            const bytes = Uint8Array.from(atob('${Buffer.from(bytes).toString('base64')}'), (c) => c.charCodeAt(0));
            const files = new DataTransfer();
            files.items.add(new File([bytes], ${JSON.stringify(fileName)}));
            document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: files, bubbles: true, cancelable: true}));
            return await studio.lastDrop;
        })()`);
        const state = () => page.evaluate(`(() => {
            let text = '';
            const image = studio.current.image;
            for (let i = 0; i < image.length; i += 32768)
                text += String.fromCharCode(...image.subarray(i, i + 32768));
            return {image: btoa(text), bytes: studio.current.report.imageFileBytes, packs: studio.packCount,
                    messages: studio.messages};
        })()`);
        const render = async () => Buffer.from(await page.evaluate(`(async () => {
            const samples = await studio.renderOffline(${renderFrames});
            const bytes = new Uint8Array(samples.buffer);
            let text = '';
            for (let i = 0; i < bytes.length; i += 32768)
                text += String.fromCharCode(...bytes.subarray(i, i + 32768));
            return btoa(text);
        })()`), 'base64');

        // 1. The S3M as dropped, packed with the defaults.
        if (!await drop(fs.readFileSync(s3mPath), name))
            throw new Error('the page did not pack ' + name + ': ' + JSON.stringify((await page.evaluate('studio.messages'))));
        const first = await state();
        const firstRender = await render();
        compare(`${name} as packed by the page`, firstRender, linuxRender(Buffer.from(first.image, 'base64'), 'first'));
        // Played live for a moment (headless Chromium has an output clock without a sound card):
        // the position moves on and rows are heard, none before its frame.
        const heard = await page.evaluate(`(async () => {
            document.getElementById('play').click();
            await new Promise((r) => setTimeout(r, 1500));
            const p = studio.player.position();
            return {frame: p.frame, row: p.row, rows: studio.heardRows.length, last: studio.lastRow && studio.lastRow.frame};
        })()`);
        if (!(heard.frame > 0 && heard.rows > 0 && heard.last <= heard.frame))
            fail('playing live: ' + JSON.stringify(heard));
        else
            console.log(`playing live: at frame ${heard.frame} (row ${heard.row}) after 1.5 s, ${heard.rows} rows heard`);
        await page.screenshot('studio-packed.png');

        // 2. One instrument stored another way.
        const instrument = await page.evaluate(`studio.current.report.instruments.find((i) => /^delta/.test(i.storedAs)).number`);
        if (!await page.evaluate(`studio.setEncoding(${instrument}, 'ima')`))
            throw new Error('switching instrument ' + instrument + ' to ima failed: ' + JSON.stringify(await page.evaluate('studio.messages')));
        const second = await state();
        if (second.bytes === first.bytes)
            fail(`instrument ${instrument} as IMA ADPCM: the image is still ${first.bytes} bytes`);
        else
            console.log(`instrument ${instrument} as IMA ADPCM: the image went from ${first.bytes} to ${second.bytes} bytes`);
        const secondRender = await render();
        if (secondRender.compare(firstRender) === 0)
            fail(`instrument ${instrument} as IMA ADPCM sounds exactly as before`);
        else
            console.log(`instrument ${instrument} as IMA ADPCM: the render differs from the delta one`);
        compare(`${name} with instrument ${instrument} as IMA ADPCM`, secondRender,
                linuxRender(Buffer.from(second.image, 'base64'), 'second'));
        const config = await page.evaluate('studio.configText()');
        if (!config.includes(`[instrument.${instrument}]\nencoding = "ima"`))
            fail('the configuration to download does not say how instrument ' + instrument + ' was stored:\n' + config);
        await page.evaluate(`new Promise((r) => setTimeout(r, 1500))`);
        await page.screenshot('studio-ima.png');

        // 3. Another instrument as a partial stream: the page's packer analyses it with its own
        // FFTW, and the image it made must play the same on both sides. Whether the image is
        // byte for byte tinysong-pack's is told, not required: the Linux FFTW may pick SIMD
        // codelets on one processor and not on another.
        const partial = await page.evaluate(`(studio.current.report.instruments.find((i) => /^delta/.test(i.storedAs) &&
            i.number !== ${instrument}) || {number: ${instrument}}).number`);
        if (!await page.evaluate(`studio.setEncoding(${partial}, 'partial')`))
            throw new Error('switching instrument ' + partial + ' to partial failed: ' + JSON.stringify(await page.evaluate('studio.messages')));
        const third = await state();
        const storedAs = await page.evaluate(`studio.current.report.instruments.find((i) => i.number === ${partial}).storedAs`);
        if (!/^partial/.test(storedAs))
            fail(`instrument ${partial} switched to partial is stored as ${storedAs}`);
        if (third.bytes === second.bytes)
            fail(`instrument ${partial} as a partial stream: the image is still ${second.bytes} bytes`);
        else
            console.log(`instrument ${partial} as a partial stream: the image went from ${second.bytes} to ${third.bytes} bytes`);
        const thirdRender = await render();
        if (thirdRender.compare(secondRender) === 0)
            fail(`instrument ${partial} as a partial stream sounds exactly as before`);
        compare(`${name} with instrument ${partial} as a partial stream`, thirdRender,
                linuxRender(Buffer.from(third.image, 'base64'), 'third'));
        const linux = linuxPack(['-e', `${instrument}=ima`, '-e', `${partial}=partial`], 'third');
        const linuxImage = linux.image;
        const differing = Buffer.from(third.image, 'base64').reduce((n, byte, i) => n + (byte !== linuxImage[i]), 0);
        console.log(differing === 0 && linuxImage.length === third.bytes
                        ? 'the page\'s image is byte for byte the one tinysong-pack makes'
                        : `the page's image differs from tinysong-pack's in ${differing} bytes (${third.bytes} against ${linuxImage.length})`);
        // The packer's warnings in tinysong-pack's words.
        const pageWarnings = await page.evaluate('studio.current.warnings');
        if (JSON.stringify(pageWarnings) !== JSON.stringify(linux.warnings))
            fail(`the page's warnings are not tinysong-pack's:\n  ${pageWarnings.join('\n  ')}\nagainst\n  ${linux.warnings.join('\n  ')}`);
        else
            console.log(`the page's warnings are tinysong-pack's: ${pageWarnings.length}, the first "${pageWarnings[0]}"`);
        await page.screenshot('studio-partial.png');

        // 4. A configuration the packer refuses: its message in tinysong-pack's words, and the
        // page keeps its song and the configuration it had.
        const badConfig = `[instrument.${partial}]\nencoding = "mp3"\n`;
        fs.writeFileSync(path.join(work, 'pack.toml'), badConfig);
        if (await drop(Buffer.from(badConfig), 'pack.toml'))
            fail('a configuration with an unknown encoding was taken');
        const linuxError = linuxPack(['-c', 'pack.toml'], 'refused').error;
        const pageError = (await state()).messages.find((m) => m.kind === 'error');
        if (!pageError || !linuxError || pageError.text !== linuxError)
            fail(`the page's message for a refused configuration is not tinysong-pack's:\n  ${pageError && pageError.text}\nagainst\n  ${linuxError}`);
        else
            console.log(`a refused configuration, in tinysong-pack's words: "${pageError.text}"`);
        if (!await page.evaluate(`studio.setEncoding(${partial}, 'partial')`) || (await state()).image !== third.image)
            fail('after a refused configuration the page does not pack as before');

        // 5. A file that is no S3M: the packer's own message, and the page keeps its song.
        if (await drop(Buffer.from('this is not a module'), 'notes.s3m'))
            fail('a file that is no S3M was packed');
        const after = await state();
        const error = after.messages.find((m) => m.kind === 'error');
        if (!error || !/not an S3M file/.test(error.text))
            fail('no clear message for a file that is no S3M: ' + JSON.stringify(after.messages));
        else
            console.log(`a file that is no S3M: "${error.text}"`);
        if (after.image !== third.image)
            fail('the page lost its song after a bad file');
        const exceptions = page.logs.filter((l) => l.startsWith('exception'));
        if (exceptions.length)
            fail('exceptions in the page:\n' + exceptions.join('\n'));
    } catch (error) {
        fail(error.stack || String(error));
        // Chromium's complaints about the missing session bus are noise here.
        console.log(browser.stderr().split('\n').filter((l) => l && !l.includes('dbus/')).slice(-20).join('\n'));
    } finally {
        clearTimeout(watchdog);
        browser.child.kill();
        await browser.exited;
    }
}

main();
