// The mailbox connection wizard, as the connections page mounts it (for "/connections?add=mailbox"
// and for reconnecting a mailbox).
import "./wizard.css";

export { MailboxWizard } from "./wizard";
