// The overview page. The pieces other pages share with it live in web/src/ui and web/src/frame.
import "./overview.css";

export { OverviewPage } from "./overview_page";
