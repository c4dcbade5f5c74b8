// Links that belong outside the application go to the system's default handler: web pages,
// mail and telephone links. The window itself never navigates away from the application.
import { getTransport } from '../../data/native/transport';

const OPENABLE = new Set(['http:', 'https:', 'mailto:', 'tel:']);

export async function openUrl(url: string): Promise<void> {
  await getTransport().invoke('plugin:opener|open_url', { url });
}

interface ClickLike {
  defaultPrevented: boolean;
  button: number;
  metaKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  composedPath(): EventTarget[];
  preventDefault(): void;
}

// The link a click should hand to the system, or null when the page keeps it: only an
// unhandled primary click without Meta or Alt, on an anchor that opens a new window
// (target "_blank") or is clicked with Ctrl or Shift, whose protocol the system may open.
export function externalLinkOf(e: ClickLike, baseUrl: string): string | null {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return null;
  const anchor = e
    .composedPath()
    .find(
      (t): t is HTMLAnchorElement =>
        (t as Element)?.tagName === 'A' && typeof (t as HTMLAnchorElement).getAttribute === 'function' &&
        (t as HTMLAnchorElement).getAttribute('href') != null,
    );
  if (!anchor) return null;
  if (anchor.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return null;
  let url: URL;
  try {
    url = new URL(anchor.getAttribute('href') as string, baseUrl);
  } catch {
    return null;
  }
  return OPENABLE.has(url.protocol) ? url.href : null;
}

// Installed once at start; the listener runs after the page's own handlers (bubbling on the
// document), so a handler that prevented the default keeps the click.
export function installLinkOpener(doc: Document = document): () => void {
  const onClick = (e: MouseEvent) => {
    const url = externalLinkOf(e, doc.baseURI);
    if (!url) return;
    e.preventDefault();
    openUrl(url).catch((err) => console.error('Could not open the link:', err));
  };
  doc.addEventListener('click', onClick);
  return () => doc.removeEventListener('click', onClick);
}
