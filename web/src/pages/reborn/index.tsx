// The Zidade page; it shares only through web/src/ui and web/src/frame.
import "./reborn.css";

export { RebornPage } from "./reborn_page";
