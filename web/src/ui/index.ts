export { Badge, EmptyState, InlineError, Skeleton, type BadgeTone } from "./feedback";
export { BrandMark } from "./brand_mark";
export { Button } from "./button";
export { CopyButton } from "./copy_button";
export { PasswordField, TextField } from "./fields";
export { SelectField, TextAreaField } from "./form_fields";
export { SegmentedControl, Switch } from "./choices";
export { ExternalLink } from "./external_link";
export { Card, Figures, type Figure } from "./figures";
export { RelativeTime } from "./relative_time";
export { use_now } from "./use_now";
export { keep_numbers_whole } from "./numbers_whole";
export { keep_terms_whole } from "./terms_whole";
export type { Read } from "./read";

// The map's pieces, shared by the overview and the pages built on the exposure model. Those that
// show what the service holds (the scan control, the setup hub, the connections panel) take their
// reads from outside: the frame wires each to its queries under the same name without "View".
export { ConnectionsPanelView } from "./connections_panel";
export { EstimatedChange } from "./estimated_change";
export { LensControl } from "./lens_control";
export { PathRibbon } from "./path_ribbon";
export { ScanControlView, scan_running } from "./scan_control";
export { SetupHubView } from "./setup_hub";
export { ScoreDial } from "./score_dial";
export { score_tone, type ScoreTone } from "./score_tone";
export { SeverityBadge } from "./severity_badge";
export { Timeline, type EntryTone, type TimelineEntry } from "./timeline";
export { GraphCanvas, type CanvasEdge, type CanvasNode, type CanvasTone } from "./graph_canvas";
export { fix_delta } from "./fix_delta";
