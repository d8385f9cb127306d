// The Verified accounts page.
import "./accounts.css";

export { AccountsPage } from "./accounts_page";
