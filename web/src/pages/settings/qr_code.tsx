import { useMemo } from "react";

import { QR_DARK, QR_LIGHT, qr_drawing } from "./qr";

export function QrCode({ text, label, size = 200 }: { text: string; label: string; size?: number }) {
  const drawing = useMemo(() => qr_drawing(text), [text]);
  return (
    <svg
      className="lm-qr"
      role="img"
      aria-label={label}
      width={size}
      height={size}
      viewBox={`0 0 ${drawing.size} ${drawing.size}`}
      shapeRendering="crispEdges"
    >
      <rect width={drawing.size} height={drawing.size} fill={QR_LIGHT} />
      <path d={drawing.path} fill={QR_DARK} />
    </svg>
  );
}
