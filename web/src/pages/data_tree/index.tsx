// The data tree page.
import "./data_tree.css";

export { DataTreePage } from "./data_tree_page";
