import { Button } from '../../ui';
import { toast } from '../blocks';
import { useSupportDetails } from './useSupportDetails';

// Puts the details for support on the clipboard, ready to paste into a message.
export function CopySupportDetails({
  label = 'Copy details for support',
  look = 'button',
  pointToSettings = true,
}: {
  label?: string;
  look?: 'button' | 'text';
  pointToSettings?: boolean;
}) {
  const { text } = useSupportDetails();
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text());
      toast.info(
        `Copied. Paste it into your message to Vorna support.${pointToSettings ? ' It is also in Settings › Help and support.' : ''}`,
      );
    } catch {
      toast.info('Could not copy. Open Settings › Help and support and copy the lines by hand.');
    }
  };
  return (
    <Button variant={look === 'text' ? 'link' : 'secondary'} icon={look === 'text' ? undefined : 'Copy'} onClick={() => void copy()}>
      {label}
    </Button>
  );
}
