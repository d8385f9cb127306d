// The Post page's own words.
export const texts = {
  title: "Post",
  lead: "Before you share a picture, see what it gives away: location, camera, faces, QR codes and readable text. Everything happens on this PC; the picture never leaves it.",
  choose: "Choose a picture",
  chooseAnother: "Choose another",
  reading: "Reading text, faces and metadata…",
  emptyTitle: "No picture yet",
  emptyText: "Choose a photo or screenshot. Lumarth marks what could identify you and makes a clean copy.",
  previewAlt: "The picture you chose",
  caption: (width: number, height: number, format: string) =>
    `${width} × ${height}, ${format.toUpperCase()}. Click a box to switch between blur, cover and keep.`,
  found: (n: number) => `${n} ${n === 1 ? "thing" : "things"} found`,
  nothingFound: "Nothing found",
  nothingChecked: "Nothing found in what Lumarth could check",
  noTextLinux:
    "Text recognition isn’t installed, so text in the picture wasn’t checked. Install Tesseract (the tesseract-ocr package, for example sudo apt install tesseract-ocr) and check the picture again. It runs on this PC only.",
  noTextOther:
    "Text recognition isn’t available on this PC, so text in the picture wasn’t checked. Look for readable text yourself before you share the picture.",
  noFaces:
    "Face detection isn’t available on this PC, so faces weren’t checked. Look for faces yourself before you share the picture.",
  removed: "Removed",
  rebuilt: "The copy is rebuilt from pixels, so every piece of hidden metadata is gone. Your original file is not changed.",
  save: "Save cleaned copy",
  saved: "Saved a clean copy.",
  showInFolder: "Show in folder",
  imagesFilter: "Images",
  findingsTitle: "What Lumarth found",
  // Refusals of the picture commands, by the reason they carry.
  reasons: {
    too_large: "That picture is over 40 MB, too large to check here. Choose a smaller file.",
    unsupported_format:
      "Lumarth can’t read this picture. It checks JPEG, PNG, WebP, GIF and BMP files up to 12,000 pixels on a side.",
    unreadable: "Lumarth couldn’t open that file. Check that it still exists and that you may read it.",
    would_overwrite_original:
      "The clean copy would replace your original picture. Choose another name or folder.",
    unsupported_destination: "Save the clean copy as a .jpg or .png file.",
    unwritable: "Lumarth couldn’t write the clean copy there. Choose another folder.",
  } as Readonly<Record<string, string>>,
} as const;

export const CHOICE_LABELS = { keep: "Kept", blur: "Blurred", cover: "Covered" } as const;
export const CHOICE_NAMES = { keep: "kept", blur: "blurred", cover: "covered" } as const;
