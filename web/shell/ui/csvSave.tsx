import { useCallback, useState } from 'react';
import { Button, type ButtonSize } from './Button';
import { downloadCsv } from './format';
import { useToast } from './Toast';

/** The shell's file save: answers the saved path, or null when the person cancelled. */
export type SaveFileText = (suggestedName: string, contents: string, extension?: string) => Promise<string | null>;

export interface CsvSaveWords {
  saved: (path: string) => string;
  downloaded: string;
  failed: string;
}

const words: CsvSaveWords = {
  saved: (path) => `Saved to ${path}`,
  downloaded: 'Saved. Look in your Downloads folder.',
  failed: 'Could not save the file. Nothing was saved.',
};

/**
 * Saves a CSV text built on demand: through the shell's save dialog when `saveFileText` is given, else as a
 * browser download. The text comes from the CSV writer; nothing here changes it.
 */
export function useCsvSave(saveFileText?: SaveFileText): (fileName: string, build: () => string | Promise<string>) => Promise<void> {
  const toast = useToast();
  return useCallback(
    async (fileName, build) => {
      try {
        const text = await build();
        if (saveFileText) {
          const path = await saveFileText(fileName, text, 'csv');
          if (path) toast.success(words.saved(path));
          return;
        }
        downloadCsv(text, fileName);
        toast.success(words.downloaded);
      } catch {
        toast.error(words.failed);
      }
    },
    [saveFileText, toast],
  );
}

export interface DownloadCsvButtonProps {
  fileName: string;
  build: () => string | Promise<string>;
  saveFileText?: SaveFileText;
  size?: ButtonSize;
  disabled?: boolean;
}

/** A small secondary "Download CSV" button. */
export function DownloadCsvButton({ fileName, build, saveFileText, size = 's', disabled }: DownloadCsvButtonProps) {
  const save = useCsvSave(saveFileText);
  const [busy, setBusy] = useState(false);
  return (
    <Button
      variant="secondary"
      size={size}
      icon="Download"
      busy={busy}
      disabled={disabled}
      onClick={async () => {
        setBusy(true);
        try {
          await save(fileName, build);
        } finally {
          setBusy(false);
        }
      }}
    >
      Download CSV
    </Button>
  );
}
