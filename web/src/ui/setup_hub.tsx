// The setup hub: the three things that feed Lumarth (browser, mail, verified accounts) as cards,
// and the checklist of what to do next. The connect page shows it, and so does the overview while
// the user has no account at all. The frame's SetupHub hands it the four reads and the scan
// control.
import { Check } from "lucide-react";
import { useNavigate } from "react-router";

import { commands } from "../commands";
import type { BrowserConnection, MailboxConnection, Scan, VerifiedAccount } from "../contract/records";
import { error_text } from "./base/error_text";
import { Button } from "./button";
import { InlineError, Skeleton } from "./feedback";
import type { Read } from "./read";
import "./setup_hub.css";
import { MAILBOX_TARGET, hubTexts as texts, next_step, setup_steps, step_control } from "./setup_hub_model";

function Card({
  title,
  status,
  text,
  children,
}: {
  title: string;
  status: string;
  text: string;
  children: React.ReactNode;
}) {
  return (
    <article className="lm-setup-hub__card">
      <h3>{title}</h3>
      <p className="lm-setup-hub__status">{status}</p>
      <p className="lm-muted">{text}</p>
      <div className="lm-row">{children}</div>
    </article>
  );
}

export interface SetupHubReads {
  readonly connections: Read<{ browsers: readonly BrowserConnection[]; mailboxes: readonly MailboxConnection[] }>;
  readonly accounts: Read<{ accounts: readonly VerifiedAccount[] }>;
  readonly twoFactor: Read<{ enabled: boolean }>;
  readonly scan: Read<{ scan: Scan | null }>;
}

export function SetupHubView({
  level = 1,
  reads,
  scanControl,
}: {
  level?: 1 | 2;
  reads: SetupHubReads;
  // The scan control of the open scan step, as the next step or not.
  scanControl: (next: boolean) => React.ReactNode;
}) {
  const navigate = useNavigate();
  const { connections, accounts, twoFactor, scan } = reads;
  const Heading = level === 1 ? "h1" : "h2";

  const failed = [connections, accounts, twoFactor, scan].find((q) => q.isError);
  let body;
  if (failed !== undefined) {
    body = <InlineError>{error_text(failed.error)}</InlineError>;
  } else if (
    connections.data === undefined ||
    accounts.data === undefined ||
    twoFactor.data === undefined ||
    scan.data === undefined
  ) {
    body = <Skeleton width="100%" height={320} />;
  } else {
    const browsers = connections.data.browsers.length;
    const mailboxes = connections.data.mailboxes.length;
    const verified = accounts.data.accounts.length;
    const steps = setup_steps({
      browsers,
      mailboxes,
      accounts: verified,
      scanned: scan.data.scan !== null,
      twoStep: twoFactor.data.enabled,
    });
    const next = next_step(steps);
    const done = steps.filter((step) => step.done).length;
    const connectBrowser = async () => {
      if (browsers === 0) {
        // The program then accepts the next pairing from whichever browser asks first.
        await commands.bridgeExpect(null).catch(() => undefined);
      }
      void navigate("/connections");
    };
    body = (
      <>
        <div className="lm-setup-hub__progress" role="group" aria-label={texts.progressGroup}>
          <span>{texts.progress(done, steps.length)}</span>
          <progress max={steps.length} value={done} aria-label={texts.progressBar(done, steps.length)} />
        </div>

        <div className="lm-setup-hub__cards">
          <Card
            title={texts.browserCard}
            status={browsers > 0 ? texts.browsers(browsers) : texts.notConnected}
            text={texts.browserText}
          >
            <Button variant={browsers > 0 ? "ghost" : "primary"} onClick={() => void connectBrowser()}>
              {browsers > 0 ? texts.manageBrowsers : texts.connectBrowser}
            </Button>
          </Card>
          <Card
            title={texts.mailCard}
            status={mailboxes > 0 ? texts.mailboxes(mailboxes) : texts.notConnected}
            text={texts.mailText}
          >
            <Button variant={mailboxes > 0 ? "ghost" : "primary"} onClick={() => void navigate(MAILBOX_TARGET)}>
              {mailboxes > 0 ? texts.addAnother : texts.connectMailbox}
            </Button>
            {mailboxes > 0 && <Button onClick={() => void navigate("/inbox")}>{texts.openInbox}</Button>}
          </Card>
          <Card
            title={texts.accountsCard}
            status={verified > 0 ? texts.accounts(verified) : texts.noneYet}
            text={texts.accountsText}
          >
            <Button variant={verified > 0 ? "ghost" : "primary"} onClick={() => void navigate("/accounts")}>
              {verified > 0 ? texts.addAnotherAccount : texts.addFirstAccount}
            </Button>
          </Card>
        </div>

        <section className="lm-setup-hub__checklist" aria-labelledby="lm-setup-hub-next">
          <h3 id="lm-setup-hub-next">{next === null ? texts.allSet : texts.nextSteps}</h3>
          <ol className="lm-list">
            {steps.map((step) => {
              const control = step_control(step, next, verified > 0);
              return (
                <li
                  key={step.id}
                  className="lm-setup-hub__step"
                  data-done={step.done}
                  aria-current={step.id === next ? "step" : undefined}
                >
                  <span className="lm-setup-hub__tick" aria-hidden="true">
                    {step.done && <Check size={14} />}
                  </span>
                  <span className="lm-grow">
                    {step.title}
                    {step.done && <span className="lm-visually-hidden">{texts.done}</span>}
                  </span>
                  {control.kind === "scan" && scanControl(step.id === next)}
                  {control.kind === "after_account" && <span className="lm-muted">{texts.afterFirstAccount}</span>}
                  {control.kind === "link" && (
                    <Button
                      size="small"
                      variant={control.primary ? "primary" : "ghost"}
                      onClick={() => void navigate(control.target)}
                    >
                      {control.label}
                    </Button>
                  )}
                </li>
              );
            })}
          </ol>
        </section>
      </>
    );
  }
  return (
    <section className="lm-section lm-setup-hub" aria-labelledby="lm-setup-hub-heading">
      <Heading id="lm-setup-hub-heading">{texts.heading}</Heading>
      <p className="lm-muted">{texts.lead}</p>
      {body}
    </section>
  );
}
