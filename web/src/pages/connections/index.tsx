// The Connections page, and the pairing prompt the shell shows over every signed-in page (which
// the shell loads through ./prompt, without the page).
import "./connections.css";

export { ConnectionsPage } from "./connections_page";
export { PairingPrompt } from "./pairing_prompt";
