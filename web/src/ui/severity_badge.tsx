// An exposure path's severity as a badge: critical and high read as exposed, medium as attention.
import type { Severity } from "../model";
import { Badge } from "./feedback";

export function severity_tone(severity: Severity): "exposed" | "attention" | "neutral" {
  if (severity === "critical" || severity === "high") return "exposed";
  if (severity === "medium") return "attention";
  return "neutral";
}

export function SeverityBadge({ severity }: { severity: Severity }) {
  return <Badge tone={severity_tone(severity)}>{severity}</Badge>;
}
