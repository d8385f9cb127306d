// The QR code as drawn (the path the page puts into its SVG, on its light ground and with its quiet
// zone) is painted into a PNG and read back by a real decoder, zbarimg of Debian's zbar-tools.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { afterAll, describe, expect, test } from "vitest";

import { QR_DARK, QR_LIGHT, QUIET_ZONE, qr_drawing } from "./qr";

const folder = mkdtempSync(join(tmpdir(), "lumarth-qr-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

const grey = (hex: string) => Math.round((parseInt(hex.slice(1, 3), 16) + parseInt(hex.slice(3, 5), 16) + parseInt(hex.slice(5, 7), 16)) / 3);

// Paints the drawing's squares, `scale` pixels a module, as an 8-bit grey PNG.
function png_of(drawing: { size: number; path: string }, scale = 6): Buffer {
  const side = drawing.size * scale;
  const pixels = Buffer.alloc(side * side, grey(QR_LIGHT));
  for (const match of drawing.path.matchAll(/M(\d+) (\d+)h1v1h-1z/g)) {
    const x = Number(match[1]);
    const y = Number(match[2]);
    for (let dy = 0; dy < scale; dy += 1) pixels.fill(grey(QR_DARK), (y * scale + dy) * side + x * scale, (y * scale + dy) * side + (x + 1) * scale);
  }
  const rows = Buffer.alloc(side * (side + 1));
  for (let y = 0; y < side; y += 1) pixels.copy(rows, y * (side + 1) + 1, y * side, (y + 1) * side);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // grey
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function decode(png: Buffer, name: string): string {
  const file = join(folder, `${name}.png`);
  writeFileSync(file, png);
  // zbarimg complains on stderr when there is no system bus; only what it read matters.
  return execFileSync("zbarimg", ["--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  }).replace(/\n$/, "");
}

describe("the authenticator QR code", () => {
  test.each([
    ["the double's kind of URI", "otpauth://totp/Lumarth%3Ademo%40lumarth.test?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Lumarth&algorithm=SHA1&digits=6&period=30"],
    ["a long address", `otpauth://totp/Lumarth%3A${"a".repeat(60)}%40example.org?secret=${"A".repeat(52)}&issuer=Lumarth`],
  ])("%s decodes back to the URI", (_name, uri) => {
    expect(decode(png_of(qr_drawing(uri)), _name.replace(/\W+/g, "-"))).toBe(uri);
  });

  test("the quiet zone is two light modules on every side, and the code is level M", () => {
    const drawing = qr_drawing("otpauth://totp/Lumarth%3Ame%40example.org?secret=JBSWY3DPEHPK3PXP&issuer=Lumarth");
    const squares = [...drawing.path.matchAll(/M(\d+) (\d+)h1v1h-1z/g)].map((m) => [Number(m[1]), Number(m[2])]);
    const xs = squares.map(([x]) => x!);
    const ys = squares.map(([, y]) => y!);
    expect([Math.min(...xs), Math.min(...ys)]).toEqual([QUIET_ZONE, QUIET_ZONE]);
    expect([Math.max(...xs), Math.max(...ys)]).toEqual([drawing.size - QUIET_ZONE - 1, drawing.size - QUIET_ZONE - 1]);
    // 74 bytes at level M need version 5 (37 modules); level L would fit in version 4 (33).
    expect(drawing.size).toBe(37 + 2 * QUIET_ZONE);
  });
});
