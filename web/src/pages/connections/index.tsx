// The Connections page, and the pairing prompt the shell shows over every signed-in page.
import "./connections.css";

export { ConnectionsPage } from "./connections_page";
export { PairingPrompt } from "./pairing_prompt";
