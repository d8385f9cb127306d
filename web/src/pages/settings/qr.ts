// The two-step set-up's QR code: error correction level M, one dark square per set module on a
// light ground, with a quiet zone of two modules. Drawn as one SVG path in module units.
import { create } from "qrcode";

export const QUIET_ZONE = 2;
export const QR_LIGHT = "#eef0f2";
export const QR_DARK = "#0a0b0d";

export interface QrDrawing {
  // Modules across, quiet zone included.
  size: number;
  // One "M x y h1 v1 h-1 z" square per dark module.
  path: string;
}

export function qr_drawing(text: string): QrDrawing {
  const modules = create(text, { errorCorrectionLevel: "M" }).modules;
  const squares: string[] = [];
  for (let row = 0; row < modules.size; row += 1) {
    for (let column = 0; column < modules.size; column += 1) {
      if (modules.get(row, column)) squares.push(`M${column + QUIET_ZONE} ${row + QUIET_ZONE}h1v1h-1z`);
    }
  }
  return { size: modules.size + 2 * QUIET_ZONE, path: squares.join("") };
}
