// The packer in WebAssembly (tinysong-packer.wasm, built from tools/pack): TinysongPacker.pack()
// turns an S3M module into a module image as tinysong-pack does, with its warnings and its size
// report. Each pack runs in a fresh instance: a failed pack stops its instance (see
// web/src/PackerExports.cpp) and the next one starts clean. A classic script, as tinysong.js.
(function (root) {
    'use strict';

    class PackFailure extends Error {
        constructor(message, warnings) {
            super(message);
            this.name = 'PackFailure';
            this.warnings = warnings;
        }
    }

    function text(memory, address) {
        const bytes = new Uint8Array(memory.buffer, address);
        const end = bytes.indexOf(0);
        let out = '';
        for (let i = 0; i < end; ++i)
            out += String.fromCharCode(bytes[i]); // bytes from songs: Latin-1, each one visible
        return out;
    }

    function utf8(string) {
        return new TextEncoder().encode(string);
    }

    // The few system calls the C library makes: no environment, no files; what it writes to
    // its standard streams goes to the console.
    function systemImports(memoryOf) {
        const EBADF = 8;
        return {
            environ_sizes_get(countAddress, sizeAddress) {
                const view = new DataView(memoryOf().buffer);
                view.setUint32(countAddress, 0, true);
                view.setUint32(sizeAddress, 0, true);
                return 0;
            },
            environ_get() { return 0; },
            // FFTW links a clock for its measuring planner; the packer plans by estimate only.
            clock_time_get(id, precision, timeAddress) {
                new DataView(memoryOf().buffer).setBigUint64(timeAddress, BigInt(Math.round(Date.now() * 1e6)), true);
                return 0;
            },
            fd_close() { return EBADF; },
            fd_fdstat_get() { return EBADF; },
            fd_seek() { return EBADF; },
            fd_write(fd, iovs, count, writtenAddress) {
                const view = new DataView(memoryOf().buffer);
                let written = 0;
                let message = '';
                for (let i = 0; i < count; ++i) {
                    const address = view.getUint32(iovs + 8 * i, true);
                    const length = view.getUint32(iovs + 8 * i + 4, true);
                    message += new TextDecoder().decode(new Uint8Array(memoryOf().buffer, address, length));
                    written += length;
                }
                if (message.trim())
                    console.log('packer: ' + message.trimEnd());
                view.setUint32(writtenAddress, written, true);
                return 0;
            },
            proc_exit(code) { throw new Error('the packer ended (' + code + ')'); },
        };
    }

    class Packer {
        constructor(module) {
            this.module = module;
        }

        static async create(wasm) {
            if (wasm === undefined && root.TinysongWasm)
                wasm = root.TinysongWasm.packer();
            return new Packer(wasm instanceof WebAssembly.Module ? wasm : await WebAssembly.compile(wasm));
        }

        // s3m: the file's bytes; config: the configuration's TOML text ('' for the defaults);
        // encodings: {instrumentNumber: 'delta' | 'ima' | 'partial'}, as --encode N=ENCODING;
        // names: {s3m, config}, the files' names as the messages give them (tinysong-pack's
        // words with these names for its paths).
        // Returns {image: Uint8Array, warnings: [string], report: {...}}; throws a PackFailure
        // with the packer's message (and the warnings given before it).
        pack(s3m, config = '', encodings = {}, names = {}) {
            let memory = null;
            const instance = new WebAssembly.Instance(this.module, {wasi_snapshot_preview1: systemImports(() => memory)});
            const e = instance.exports;
            memory = e.memory;
            e._initialize();
            const put = (bytes) => {
                const address = e.tp_alloc(Math.max(1, bytes.length));
                new Uint8Array(memory.buffer, address, bytes.length).set(bytes);
                return address;
            };
            const s3mBytes = new Uint8Array(s3m);
            const configBytes = utf8(config);
            const s3mName = utf8(names.s3m || 'the S3M');
            const configName = utf8(names.config || 'the configuration');
            const options = utf8(Object.entries(encodings).map(([n, encoding]) => `${n}=${encoding}`).join('\n'));
            const warnings = () => text(memory, e.tp_warnings()).split('\n').filter((line) => line);
            let size;
            try {
                size = e.tp_pack(put(s3mBytes), s3mBytes.length, put(s3mName), s3mName.length, put(configBytes),
                                 configBytes.length, put(configName), configName.length, put(options), options.length);
            } catch (error) {
                // A trap carries the packer's own message; anything else (an import that failed)
                // carries its own.
                const message = error instanceof WebAssembly.RuntimeError ? text(memory, e.tp_failure()) || 'the packer failed'
                                                                           : error.message;
                throw new PackFailure(message, warnings());
            }
            const image = new Uint8Array(memory.buffer, e.tp_image(), size).slice();
            return {image, warnings: warnings(), report: JSON.parse(text(memory, e.tp_report()))};
        }
    }

    const TinysongPacker = {Packer, PackFailure};
    if (typeof module === 'object' && module.exports)
        module.exports = TinysongPacker;
    else
        root.TinysongPacker = TinysongPacker;
})(typeof globalThis !== 'undefined' ? globalThis : this);
