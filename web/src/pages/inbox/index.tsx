// The Inbox page: the read-only reader of a connected mailbox.
import "./inbox.css";

export { InboxPage } from "./inbox_page";
