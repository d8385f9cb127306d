// The pairing prompt, which the shell shows over every signed-in page, apart from the page: the
// shell loads it at sign-in, the page only when it is visited. It is styled with the page.
import "./connections.css";

export { PairingPrompt } from "./pairing_prompt";
