// The overview page and the pieces other pages share with it.
import "./overview.css";

export { OverviewPage } from "./overview_page";
export { ConnectionsPanel } from "./connections_panel";
export { EstimatedChange } from "./estimated_change";
export { PathRibbon } from "./path_ribbon";
export { ScanControl } from "./scan_control";
export { ScoreDial } from "./score_dial";
export { Timeline } from "./timeline";
export { use_exposure_model } from "./use_exposure_model";
export type { TimelineEntry } from "./view_model";
