// The session's part of the frame, a script of its own fetched right after the first frame: the
// query cache, the settings it applies to the document, the account status and the window body
// it decides, and the title bar's update button and status pills.
import { QueryClientProvider } from "@tanstack/react-query";

import { Body } from "./body";

// The signed-in shell's script, fetched by a start that finds someone signed in.
export { preload_signed_in } from "./body";
import { create_query_client } from "./query";
import { InterfaceSizeApplier, MotionApplier } from "./settings";
import { TitleStatus as Status } from "./title_status";

// One cache for the whole run; the body and the title bar's part each mount it.
const client = create_query_client();

// The overview's first reads, sent ahead of the page (see use_exposure_model); its code comes
// with the signed-in shell's, so a start that opens signed out never fetches it.
export function prefetch_overview_reads(): void {
  import("./use_exposure_model")
    .then((m) => m.prefetch_graph_and_accounts(client))
    .catch(() => undefined);
}

export function SessionBody() {
  return (
    <QueryClientProvider client={client}>
      <MotionApplier />
      <InterfaceSizeApplier />
      <Body />
    </QueryClientProvider>
  );
}

export function TitleStatus() {
  return (
    <QueryClientProvider client={client}>
      <Status />
    </QueryClientProvider>
  );
}
