import { PendingPage } from "../pending_page";

export function OverviewPage() {
  return <PendingPage title="Overview" />;
}
