// The connect page: the setup hub on a page of its own.
export { ConnectPage } from "./connect_page";
