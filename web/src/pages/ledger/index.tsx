// The ledger page.
import "./ledger.css";

export { LedgerPage } from "./ledger_page";
