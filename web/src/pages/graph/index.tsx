// The identity graph page. The canvas it draws on is shared (web/src/ui/graph_canvas.tsx).
import "./graph.css";

export { GraphPage } from "./graph_page";
