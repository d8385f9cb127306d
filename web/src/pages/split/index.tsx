// The split page.
import "./split.css";

export { SplitPage } from "./split_page";
