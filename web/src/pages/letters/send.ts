// Sending a letter from the user's own mail program or the company's web form. `plan_send` works
// out what to open (pure, so every boundary is tested); `send_letter` puts the letter on the
// clipboard and opens it.
import { shell } from "../../commands";

export const MAILTO_LIMIT = 1800;

export type SendResult = "mail" | "mail_paste" | "form";

export type SendPlan =
  | { readonly result: SendResult; readonly url: string }
  | { readonly result: "invalid" };

// Exactly one address: one "@" between a local part and a dotted domain, and nothing that could
// add a header, another recipient or a fragment to the mailto address, or make it read as another
// scheme (no ? & # % , ; : / < >, quotes, brackets or blanks).
const LOCAL = String.raw`[^\s@?&#%,;:/<>"'()\[\]\\]+`;
const LABEL = String.raw`[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?`;
const ADDRESS = new RegExp(`^${LOCAL}@${LABEL}(?:\\.${LABEL})+$`, "u");

export const is_mail_address = (contact: string) => ADDRESS.test(contact);

// A web form's address: http or https, a dotted host name, no user name or password.
export function web_form_url(contact: string): string | null {
  const withScheme = /^https?:\/\//i.test(contact) ? contact : `https://${contact}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  if (url.username !== "" || url.password !== "") return null;
  const host = url.hostname;
  if (!host.includes(".") || host.startsWith(".") || host.endsWith(".")) return null;
  return withScheme;
}

export function plan_send(contact: string, subject: string, text: string): SendPlan {
  const address = contact.trim();
  if (is_mail_address(address)) {
    const base = `mailto:${encodeURI(address)}?subject=${encodeURIComponent(subject)}`;
    const full = `${base}&body=${encodeURIComponent(text)}`;
    return full.length <= MAILTO_LIMIT ? { result: "mail", url: full } : { result: "mail_paste", url: base };
  }
  // Anything else is a web address; one that carries a user name (an address with extra
  // recipients or headers read as a URL does) is refused there.
  const url = web_form_url(address);
  return url === null ? { result: "invalid" } : { result: "form", url };
}

export class SendRefused extends Error {
  constructor(readonly reason: "address" | "clipboard") {
    super(reason);
  }
}

// The clipboard gets the subject, an empty line and the text; the address opens only after the
// clipboard has it, so a status line that says the letter is on the clipboard is true.
export async function send_letter(contact: string, subject: string, text: string): Promise<SendResult> {
  const plan = plan_send(contact, subject, text);
  if (plan.result === "invalid") throw new SendRefused("address");
  try {
    await navigator.clipboard.writeText(`${subject}\n\n${text}`);
  } catch {
    // The letter still goes out whole when the mail program gets the body.
    if (plan.result !== "mail") throw new SendRefused("clipboard");
  }
  await shell.openUrl(plan.url, { mailto: plan.result !== "form" });
  return plan.result;
}
