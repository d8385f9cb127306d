// The Mirror page.
import "./mirror.css";

export { MirrorPage } from "./mirror_page";
