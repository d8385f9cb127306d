// The Vori Vuruv page; it shares only through web/src/ui and web/src/frame.
import "./radar.css";

export { RadarPage } from "./radar_page";
