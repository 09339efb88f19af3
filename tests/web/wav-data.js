// The samples of a WAV file's data chunk (RIFF: chunks after the 12-byte header), as bytes.
'use strict';
const fs = require('fs');

module.exports = function wavData(file) {
    const bytes = fs.readFileSync(file);
    for (let at = 12; at + 8 <= bytes.length;) {
        const size = bytes.readUInt32LE(at + 4);
        if (bytes.toString('latin1', at, at + 4) === 'data')
            return bytes.subarray(at + 8, at + 8 + size);
        at += 8 + size + (size & 1);
    }
    throw new Error(file + ': no data chunk');
};
