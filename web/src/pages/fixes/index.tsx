// The fixes and simulator page.
import "./fixes.css";

export { FixesPage } from "./fixes_page";
