// The browsers section: the extension in each browser found on this PC, its install guide, and
// pairing with a one-time code for any other browser.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Check } from "lucide-react";
import { useState } from "react";

import { commands, shell } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { BrowserConnection } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import { use_now } from "../../ui/use_now";
import { Badge, Button, EmptyState, InlineError } from "../../ui";
import type { ExtensionSeen } from "./calls";
import { bridge_status_query, connections_query, extension_folder_query, installed_browsers_query } from "./queries";
import { texts } from "./texts";
import {
  type BrowserRow,
  browser_name,
  browser_rows,
  browser_status_line,
  code_alive,
  countdown,
  guide_state,
  new_connection,
  other_connections,
  show_no_browsers,
} from "./view_model";

const POLL_MS = 3000;

function Disconnect({ id }: { id: string }) {
  const client = useQueryClient();
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["connections.remove"], { params: { id } }),
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.connections }),
  });
  return (
    <>
      <Button variant="ghost" size="small" loading={remove.isPending} onClick={() => remove.mutate()}>
        {texts.disconnect}
      </Button>
      {remove.isError && <InlineError>{error_text(remove.error)}</InlineError>}
    </>
  );
}

function BrowserRowView({ row, now, onInstall }: { row: BrowserRow; now: number; onInstall: () => void }) {
  const name = browser_name(row.id);
  return (
    <li className="lm-connections-row">
      <div className="lm-grow">
        <p className="lm-connections-row__title">{name}</p>
        <p className="lm-muted">
          {row.connection !== null
            ? browser_status_line(row.connection, now)
            : row.extension !== null
              ? texts.extensionSeen(name, row.extension.extensionVersion)
              : texts.addToBrowser(name)}
        </p>
      </div>
      {row.connection !== null ? (
        <>
          <Badge tone="protected">{texts.connected}</Badge>
          <Disconnect id={row.connection.id} />
        </>
      ) : row.extension !== null ? (
        <Badge tone="attention">{texts.extensionFound}</Badge>
      ) : (
        <>
          <Badge>{texts.notInstalled}</Badge>
          <Button variant="primary" size="small" onClick={onInstall}>
            {texts.installExtension}
          </Button>
        </>
      )}
    </li>
  );
}

function OpenButton({ label, failure, open, primary }: { label: string; failure: string; open: () => Promise<void>; primary?: boolean }) {
  const run = useMutation({ mutationFn: open });
  return (
    <div className="lm-stack lm-connections-guide__action">
      <div>
        <Button variant={primary === true ? "primary" : "secondary"} size="small" loading={run.isPending} onClick={() => run.mutate()}>
          {label}
        </Button>
      </div>
      {run.isError && <InlineError>{failure}</InlineError>}
    </div>
  );
}

function FolderPath() {
  const folder = useQuery(extension_folder_query);
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  return (
    <div className="lm-stack">
      <div>
        <Button
          variant="primary"
          size="small"
          disabled={folder.data === undefined}
          onClick={() =>
            void shell.copyText(folder.data!).then(
              () => setCopy("copied"),
              () => setCopy("failed"),
            )
          }
        >
          {copy === "copied" ? texts.copied : texts.copyPath}
        </Button>
      </div>
      {folder.data !== undefined && <code className="lm-connections-guide__path">{folder.data}</code>}
      {folder.isError && <InlineError>{error_text(folder.error)}</InlineError>}
      {copy === "failed" && <InlineError>{texts.copyFailed}</InlineError>}
    </div>
  );
}

export function InstallGuide({ row, onClose }: { row: BrowserRow; onClose: () => void }) {
  // While the guide is open the page watches for the extension to appear and connect.
  useQuery({ ...bridge_status_query, refetchInterval: POLL_MS });
  useQuery({ ...connections_query, refetchInterval: POLL_MS });
  const [folder, setFolder] = useState(false);
  const name = browser_name(row.id);
  const edge = row.id === "edge";
  const state = guide_state(row);
  return (
    <section className="lm-connections-guide" aria-labelledby="lm-guide-title">
      <h3 id="lm-guide-title">{texts.guideTitle(name)}</h3>
      <ol className="lm-connections-guide__steps">
        {!folder ? (
          <>
            <li>
              {texts.storeStep}
              {texts.opensIn(name)}
              <OpenButton
                primary
                label={texts.openStore(name)}
                failure={texts.storeFailed(name)}
                open={() => commands.openBrowserStore(row.id)}
              />
            </li>
            <li>{edge ? texts.addStepEdge + texts.edgeAllow : texts.addStep}</li>
          </>
        ) : (
          <>
            <li>
              {texts.extensionsStep(name)} {edge ? texts.developerEdge : texts.developer}
              <OpenButton
                label={texts.openExtensions(name)}
                failure={texts.extensionsFailed(name, row.id)}
                open={() => commands.openBrowserExtensions(row.id)}
              />
            </li>
            <li>
              {edge ? texts.loadUnpackedEdge : texts.loadUnpacked}
              {texts.folderWindow}
            </li>
            <li>
              {texts.pastePath}
              {texts.pasteRest}
              <FolderPath />
            </li>
          </>
        )}
      </ol>
      <p className={`lm-connections-guide__live lm-connections-guide__live--${state}`} aria-live="polite">
        {state === "connected" ? (
          <>
            <Check size={16} aria-hidden="true" /> {texts.isConnected(name)}
          </>
        ) : state === "found" ? (
          texts.foundConnecting(name)
        ) : (
          texts.waitingLine
        )}
      </p>
      <div className="lm-row">
        {state === "connected" ? (
          <Button variant="primary" onClick={onClose}>
            {texts.done}
          </Button>
        ) : (
          <>
            <Button variant="ghost" onClick={onClose}>
              {texts.close}
            </Button>
            <Button variant="ghost" onClick={() => setFolder((f) => !f)}>
              {folder ? texts.useStore : texts.loadFromFolder}
            </Button>
          </>
        )}
      </div>
    </section>
  );
}

export function PairingCodeWizard({ browsers, onClose }: { browsers: readonly BrowserConnection[]; onClose: () => void }) {
  const [known] = useState(() => new Set(browsers.map((b) => b.id)));
  const pairing = useMutation({ mutationFn: () => call_route_ui(routes["connections.browser.pairing"]) });
  const now = use_now(1000);
  const code = pairing.data;
  const alive = code !== undefined && code_alive(code.expiresAt, now);
  const connections = useQuery({ ...connections_query, refetchInterval: alive ? POLL_MS : false });
  const added = new_connection(known, connections.data?.browsers ?? browsers);
  return (
    <section className="lm-connections-guide" aria-labelledby="lm-pair-title">
      <h3 id="lm-pair-title">{texts.pairTitle}</h3>
      {added !== null ? (
        <p className="lm-connections-guide__live lm-connections-guide__live--connected">
          <Check size={16} aria-hidden="true" /> {texts.isConnected(added.label)}
        </p>
      ) : (
        <>
          <p>{texts.pairIntro}</p>
          {alive && (
            <>
              <p className="lm-connections-code lm-engraved">{code.code}</p>
              <p className="lm-muted" aria-live="polite">
                {texts.waitingForBrowser(countdown(code.expiresAt, now))}
              </p>
            </>
          )}
          {!alive && (
            <div>
              <Button variant="primary" loading={pairing.isPending} onClick={() => pairing.mutate()}>
                {code === undefined ? texts.showCode : texts.showNewCode}
              </Button>
            </div>
          )}
          {pairing.isError && <InlineError>{error_text(pairing.error)}</InlineError>}
        </>
      )}
      <div className="lm-row">
        <Button variant={added !== null ? "primary" : "ghost"} onClick={onClose}>
          {added !== null ? texts.done : texts.close}
        </Button>
      </div>
    </section>
  );
}

export function BrowsersSection({ browsers }: { browsers: readonly BrowserConnection[] }) {
  const installed = useQuery(installed_browsers_query);
  const status = useQuery(bridge_status_query);
  const now = use_now(60_000);
  const [guide, setGuide] = useState<string | null>(null);
  const [pairing, setPairing] = useState(false);
  const expect = useMutation({ mutationFn: (browser: string) => commands.bridgeExpect(browser) });

  const ids = installed.data ?? [];
  const extensions: readonly ExtensionSeen[] = status.data?.extensions ?? [];
  const rows = browser_rows(ids, browsers, extensions);
  const others = installed.data === undefined ? [] : other_connections(ids, browsers);
  const guideRow = rows.find((r) => r.id === guide) ?? null;

  return (
    <section className="lm-section" aria-labelledby="lm-browsers">
      <header className="lm-row">
        <h2 id="lm-browsers" className="lm-grow">
          {texts.browsers}
        </h2>
        {!pairing && (
          <Button variant="ghost" onClick={() => setPairing(true)}>
            {texts.pairWithCode}
          </Button>
        )}
      </header>
      <p className="lm-muted">{texts.browsersText}</p>
      {installed.isError && <InlineError>{error_text(installed.error)}</InlineError>}
      {pairing && <PairingCodeWizard browsers={browsers} onClose={() => setPairing(false)} />}
      {rows.length > 0 && (
        <ul className="lm-list lm-connections-list">
          {rows.map((row) => (
            <BrowserRowView
              key={row.id}
              row={row}
              now={now}
              onInstall={() => {
                setGuide(row.id);
                expect.mutate(row.id);
              }}
            />
          ))}
        </ul>
      )}
      {expect.isError && <InlineError>{error_text(expect.error)}</InlineError>}
      {guideRow !== null && <InstallGuide row={guideRow} onClose={() => setGuide(null)} />}
      {installed.data !== undefined && show_no_browsers(ids, browsers) && (
        <EmptyState title={texts.noBrowserTitle} description={texts.noBrowserText} />
      )}
      {others.length > 0 && (
        <>
          <h3>{texts.otherBrowsers}</h3>
          <ul className="lm-list lm-connections-list">
            {others.map((connection) => (
              <li key={connection.id} className="lm-connections-row">
                <div className="lm-grow">
                  <p className="lm-connections-row__title">{connection.label}</p>
                  <p className="lm-muted">{browser_status_line(connection, now)}</p>
                </div>
                <Badge tone="protected">{texts.verified}</Badge>
                <Disconnect id={connection.id} />
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
