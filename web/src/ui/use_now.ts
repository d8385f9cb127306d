// The current time, renewed every `intervalMs`, for texts such as "Last scan 5 minutes ago".
import { useEffect, useState } from "react";

export function use_now(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}
