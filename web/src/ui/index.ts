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

// The map's pieces, shared by the overview and the pages built on the exposure model. The hooks
// they and the pages use (use_exposure_model, use_latest_scan, use_now, use_animated_number, ...)
// live in web/src/frame, each named use_<what> like every other function of the interface.
export { ConnectionsPanel } from "./connections_panel";
export { EstimatedChange } from "./estimated_change";
export { LensControl } from "./lens_control";
export { PathRibbon } from "./path_ribbon";
export { ScanControl } from "./scan_control";
export { SetupHub } from "./setup_hub";
export { ScoreDial, score_tone, type ScoreTone } from "./score_dial";
export { SeverityBadge } from "./severity_badge";
export { Timeline, type EntryTone, type TimelineEntry } from "./timeline";
export { GraphCanvas, type CanvasEdge, type CanvasNode, type CanvasTone } from "./graph_canvas";
export { fix_delta } from "./fix_delta";
