// Stand-in for a page whose screen has not been built yet: the route and its sidebar link exist,
// and the page says plainly that there is nothing here yet.
import { EmptyState } from "../ui";

export function PendingPage({ title }: { title: string }) {
  return (
    <div className="lm-page">
      <header className="lm-page-header">
        <h1>{title}</h1>
      </header>
      <EmptyState title="Not available yet" description="This part of Lumarth is not in this version yet." />
    </div>
  );
}
