// The Relay and routes page.
import "./relay.css";

export { RelayPage } from "./relay_page";
