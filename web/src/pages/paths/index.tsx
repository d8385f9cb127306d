// The exposure paths page.
import "./paths.css";

export { PathsPage } from "./paths_page";
