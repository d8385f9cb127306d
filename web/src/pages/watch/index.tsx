// The Watch page.
import "./watch.css";

export { WatchPage } from "./watch_page";
