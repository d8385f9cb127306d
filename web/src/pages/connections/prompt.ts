// The pairing prompt, which the shell shows over every signed-in page, apart from the page: the
// shell loads its listening part at sign-in, the page only when it is visited, and the dialog
// (styled with the page) the first time a browser asks.
export { PairingPrompt } from "./pairing_prompt";
