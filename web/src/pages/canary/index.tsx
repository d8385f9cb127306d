// The Zedove page: addresses, forwarding, their inbox and tripwires.
import "./canary.css";

export { CanaryPage } from "./canary_page";
