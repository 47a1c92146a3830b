// Turns an X window dump (xwd, 24 or 32 bits a pixel, ZPixmap) into a PNG, so
// that the window test's screenshot can be looked at anywhere.
// usage: node xwd_to_png.mjs in.xwd out.png
// Exits 3 (and writes nothing) when every pixel is the same: nothing drawn yet.
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const [input, output] = process.argv.slice(2);
const xwd = readFileSync(input);
const word = (i) => xwd.readUInt32BE(i * 4);
const headerSize = word(0);
const [width, height] = [word(4), word(5)];
const byteOrder = word(7); // 0 LSBFirst
const bitsPerPixel = word(11);
const bytesPerLine = word(12);
const colormapEntries = word(19);
if (word(2) !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) {
  throw new Error(`unsupported dump: format ${word(2)}, ${bitsPerPixel} bits a pixel`);
}
const pixels = headerSize + colormapEntries * 12;
const bytesPerPixel = bitsPerPixel / 8;

const raw = Buffer.alloc((width * 3 + 1) * height);
let first;
let blank = true;
for (let y = 0; y < height; y++) {
  raw[y * (width * 3 + 1)] = 0;
  for (let x = 0; x < width; x++) {
    const at = pixels + y * bytesPerLine + x * bytesPerPixel;
    const v = byteOrder === 0 ? xwd.readUIntLE(at, 3) : xwd.readUIntBE(at + bytesPerPixel - 3, 3);
    first ??= v;
    if (v !== first) blank = false;
    const out = y * (width * 3 + 1) + 1 + x * 3;
    raw[out] = (v >> 16) & 255;
    raw[out + 1] = (v >> 8) & 255;
    raw[out + 2] = v & 255;
  }
}


if (blank) process.exit(3);

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(width, 0);
ihdr.writeUInt32BE(height, 4);
ihdr[8] = 8; // bits a channel
ihdr[9] = 2; // RGB
writeFileSync(output, Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(raw)),
  chunk('IEND', Buffer.alloc(0)),
]));
