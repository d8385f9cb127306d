// The monthly report page.
import "./reports.css";

export { ReportsPage } from "./reports_page";
