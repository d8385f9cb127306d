// When the sign-in form may be sent, and which address is worth remembering.
export type Mode = "signIn" | "create" | "code" | "reset";

export interface FormValues {
  email: string;
  password: string;
  repeat: string;
  code: string;
  backup: boolean;
}

// Authenticator codes are often typed in groups ("123 456", "12 34 56"), backup codes with their
// hyphen ("ABCDE-12345"); only the characters count.
export function compact_code(code: string): string {
  return code.replace(/[\s-]/g, "");
}

export function is_complete(mode: Mode, form: FormValues, ratingAccepted: boolean): boolean {
  switch (mode) {
    case "signIn":
      return form.email.trim() !== "" && form.password !== "";
    case "code": {
      const compact = compact_code(form.code);
      return form.backup ? compact.length === 10 : /^\d{6}$/.test(compact);
    }
    case "create":
      return ratingAccepted && form.repeat === form.password && form.email.trim() !== "";
    case "reset":
      return ratingAccepted && form.repeat === form.password && form.code.trim() !== "";
  }
}

// The address to remember after a sign-in, or null when what was typed is not an address.
export function email_to_remember(email: string): string | null {
  const address = email.trim().toLowerCase();
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address) ? address : null;
}

// The authenticator field allows a six-digit code typed in pairs with blanks between them.
export const CODE_MAX_LENGTH = { backup: 16, authenticator: 8 } as const;
