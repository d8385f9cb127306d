// What the Lock page shows of an incident, without React.
import type { Incident } from "../../contract/records";
import { error_code } from "../../ui/base/error_text";

export type StepStatus = Incident["steps"][number]["status"];

export interface Progress {
  readonly handled: number;
  readonly total: number;
  // The bar's width, as CSS.
  readonly width: string;
}

export function progress(incident: Pick<Incident, "steps">): Progress {
  const total = incident.steps.length;
  const handled = incident.steps.filter((step) => step.status !== "pending").length;
  return { handled, total, width: `${total === 0 ? 0 : (handled / total) * 100}%` };
}

// The buttons of a step: each sets the status it names.
export function step_buttons(status: StepStatus): readonly { label: "done" | "skip" | "undo" | "skippedUndo"; status: StepStatus }[] {
  switch (status) {
    case "pending":
      return [
        { label: "done", status: "done" },
        { label: "skip", status: "skipped" },
      ];
    case "done":
      return [{ label: "undo", status: "pending" }];
    case "skipped":
      return [{ label: "skippedUndo", status: "pending" }];
  }
}

// A start refused because an incident is already open: the page fetches that incident and shows it.
export const start_found_open_incident = (error: unknown) => error_code(error) === "CONFLICT";
