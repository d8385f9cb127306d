// The Lock page.
import "./lock.css";

export { LockPage } from "./lock_page";
