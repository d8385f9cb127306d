// One mail as the program rendered and sanitised it: the formatted view in a frame that may do
// nothing (no scripts, forms, same origin or navigation), or the plain text; what Lumarth noticed;
// the links with their real destinations; the attachments by name.
import { AlertTriangle, Paperclip } from "lucide-react";
import { useEffect, useState } from "react";

import { shell } from "../../commands";
import { Badge, InlineError, SegmentedControl } from "../../ui";
import type { InboxMessage } from "./calls";
import { texts } from "./texts";
import { format_size, frame_height, frame_source, from_claims_text, meta_line, notes } from "./view_model";

function use_frame_height(): number {
  // The frame applies the interface scale to its height, so the window's height is divided by it.
  const measure = () => {
    const scale = Number.parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--lm-ui-scale"));
    return frame_height(window.innerHeight, Number.isFinite(scale) ? scale : 1);
  };
  const [height, setHeight] = useState(measure);
  useEffect(() => {
    const update = () => setHeight(measure());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return height;
}

export function MessageView({ message }: { message: InboxMessage }) {
  const [mode, setMode] = useState<"formatted" | "plain">("formatted");
  const [linkFailed, setLinkFailed] = useState(false);
  const height = use_frame_height();
  const source = frame_source(message.frameUrl);
  const formatted = message.html && source !== null && mode === "formatted";
  const noticed = notes(message);
  const open = (href: string) => {
    setLinkFailed(false);
    shell.openUrl(href, { mailto: true }).catch(() => setLinkFailed(true));
  };
  return (
    <article className="lm-stack lm-inbox__message">
      <h2>{message.subject === "" ? texts.noSubject : message.subject}</h2>
      <div className="lm-row">
        <strong>{message.from.name || message.from.address}</strong>
        {message.from.name && <span className="lm-muted">&lt;{message.from.address}&gt;</span>}
        {message.fromClaims !== null && (
          <Badge tone="exposed">
            <AlertTriangle size={12} aria-hidden="true" /> {from_claims_text(message.fromClaims, message.from.address)}
          </Badge>
        )}
      </div>
      <p className="lm-muted">{meta_line(message)}</p>
      {noticed.length > 0 && (
        <section aria-label={texts.noticed} className="lm-row">
          {noticed.map((note) => (
            <Badge key={note.text} tone={note.tone}>
              {note.text}
            </Badge>
          ))}
        </section>
      )}
      {message.html && source !== null && (
        <SegmentedControl
          label={texts.showMail}
          options={[
            { value: "formatted", label: texts.formatted },
            { value: "plain", label: texts.plainText },
          ]}
          value={mode}
          onChange={setMode}
        />
      )}
      {formatted ? (
        <div className="lm-inbox__frame-box">
          <iframe
            className="lm-inbox__frame"
            sandbox=""
            src={source}
            title={texts.frameTitle(message.subject)}
            referrerPolicy="no-referrer"
            style={{ height }}
          />
        </div>
      ) : (
        <pre className="lm-inbox__text">{message.text.trim() === "" ? texts.noText : message.text}</pre>
      )}
      {message.textTruncated && <p className="lm-muted">{texts.truncated}</p>}
      {message.links.length > 0 && (
        <section className="lm-stack" aria-labelledby="lm-inbox-links">
          <h3 id="lm-inbox-links">{texts.linksTitle}</h3>
          <p className="lm-muted">{texts.linksLead}</p>
          <ul className="lm-list lm-stack">
            {message.links.map((link, i) => (
              <li key={`${i}-${link.href}`}>
                <button type="button" className="lm-inbox__link" onClick={() => open(link.href)}>
                  <span>{link.text}</span>
                  <span className="lm-inbox__href">{link.href}</span>
                  {link.misleading && <Badge tone="exposed">{texts.goesTo(link.host)}</Badge>}
                </button>
              </li>
            ))}
          </ul>
          {linkFailed && <InlineError>{texts.linkFailed}</InlineError>}
        </section>
      )}
      {message.attachments.length > 0 && (
        <section className="lm-stack" aria-labelledby="lm-inbox-attachments">
          <h3 id="lm-inbox-attachments">{texts.attachmentsTitle}</h3>
          <ul className="lm-list lm-stack">
            {message.attachments.map((a, i) => (
              <li key={`${i}-${a.name}`} className="lm-row">
                <Paperclip size={14} aria-hidden="true" />
                <span>{a.name}</span>
                <span className="lm-muted">{format_size(a.size)}</span>
              </li>
            ))}
          </ul>
          <p className="lm-muted">{texts.attachmentsNote}</p>
        </section>
      )}
    </article>
  );
}
