import { useRef, useState, type ChangeEvent, type DragEvent, type KeyboardEvent, type ReactElement } from 'react';
import styles from './Photo.module.css';
import { Button } from './Button';
import { cx } from './cx';
import { imageSrc, initials } from './format';
import { Icon } from './icons';
import { Spinner } from './Spinner';
import { useToast } from './Toast';
import { addLocalLogo, addPhoto, DROP_ZONE_EMPTY, PICKER_EMPTY, UPLOAD_FOLDER, type PhotoOutcome, type PhotoUploader } from './photo';

function useOutcome() {
  const toast = useToast();
  return (outcome: PhotoOutcome, take: (url: string) => void) => {
    if (!outcome.ok) {
      toast.error(outcome.error);
      return;
    }
    take(outcome.url);
    if (outcome.info) toast.info(outcome.info);
  };
}

export interface PhotoDropZoneProps {
  /** Any picture source `imageSrc` accepts; empty for none. */
  value?: string | null;
  onChange: (url: string) => void;
  label?: string;
  folder?: string;
  /** The cloud upload; without it (or when it fails) the photo is kept on this computer. */
  upload?: PhotoUploader;
}

/** A dashed box to click or drop a photo on. */
export function PhotoDropZone({ value, onChange, label, folder = UPLOAD_FOLDER, upload }: PhotoDropZoneProps) {
  const input = useRef<HTMLInputElement | null>(null);
  const [busy, setBusy] = useState(false);
  const [over, setOver] = useState(false);
  const settle = useOutcome();
  const shown = imageSrc(value ?? undefined);

  const take = async (file: File | undefined) => {
    if (!file || busy) return;
    setBusy(true);
    try {
      settle(await addPhoto(file, folder, upload, DROP_ZONE_EMPTY), onChange);
    } finally {
      setBusy(false);
      if (input.current) input.current.value = '';
    }
  };
  const choose = () => {
    if (!busy) input.current?.click();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      choose();
    }
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setOver(false);
    void take(e.dataTransfer.files?.[0]);
  };

  return (
    <div className={styles.zone}>
      {label && <span className={styles.label}>{label}</span>}
      <div
        role="button"
        tabIndex={0}
        aria-label={label ? `${label}: choose a photo` : 'Choose a photo'}
        aria-busy={busy || undefined}
        className={cx(styles.box, !shown && !busy && styles.emptyBox, over && styles.over)}
        onClick={choose}
        onKeyDown={onKey}
        onDragOver={(e) => {
          e.preventDefault();
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={onDrop}
      >
        {busy ? (
          <span className={styles.busy}>
            <Spinner size={20} /> Adding photo...
          </span>
        ) : shown ? (
          <>
            <img className={styles.preview} src={shown} alt="Preview" />
            <span className={styles.previewText}>
              <span className={styles.main}>Image uploaded</span>
              <span className={styles.sub}>Click or drag new image to replace</span>
              <span className={styles.actions}>
                <Button
                  size="xs"
                  variant="secondary"
                  onClick={(e) => {
                    e.stopPropagation();
                    choose();
                  }}
                >
                  Change image
                </Button>
                <Button
                  size="xs"
                  variant="secondary"
                  tone="destructive"
                  onClick={(e) => {
                    e.stopPropagation();
                    onChange('');
                  }}
                >
                  Remove
                </Button>
              </span>
            </span>
          </>
        ) : (
          <>
            <span className={styles.uploadIcon}>
              <Icon name="UploadCloud" size={20} />
            </span>
            <span className={styles.main}>Click to upload or drag &amp; drop</span>
            <span className={styles.sub}>PNG, JPG, WebP or SVG, up to 5 MB</span>
          </>
        )}
      </div>
      <input
        ref={input}
        type="file"
        accept="image/*"
        className={styles.hidden}
        tabIndex={-1}
        aria-hidden
        onChange={(e: ChangeEvent<HTMLInputElement>) => void take(e.target.files?.[0])}
      />
    </div>
  );
}

export interface PickerHandle {
  /** The hidden file chooser: render it somewhere. */
  input: ReactElement;
  pick: () => void;
  loading: boolean;
}

function usePicker(accept: string, run: (file: File) => Promise<PhotoOutcome>, onChange: (url: string) => void): PickerHandle {
  const ref = useRef<HTMLInputElement | null>(null);
  const [loading, setLoading] = useState(false);
  const settle = useOutcome();
  const onFile = async (file: File | undefined) => {
    if (!file) return;
    setLoading(true);
    try {
      settle(await run(file), onChange);
    } finally {
      setLoading(false);
      // the same file can be picked again
      if (ref.current) ref.current.value = '';
    }
  };
  const input = (
    <input
      ref={ref}
      type="file"
      accept={accept}
      className={styles.hidden}
      tabIndex={-1}
      aria-hidden
      onChange={(e) => void onFile(e.target.files?.[0])}
    />
  );
  return { input, pick: () => ref.current?.click(), loading };
}

/** A picture chooser for a form field; the picture goes to the cloud when it can. */
export function usePicturePicker({ onChange, folder = UPLOAD_FOLDER, upload }: { onChange: (url: string) => void; folder?: string; upload?: PhotoUploader }) {
  return usePicker('image/*', (file) => addPhoto(file, folder, upload, PICKER_EMPTY), onChange);
}

/** A PNG or JPEG logo kept on this computer only. */
export function useLocalLogoPicker({ onChange }: { onChange: (url: string) => void }) {
  return usePicker('image/png,image/jpeg', addLocalLogo, onChange);
}

export interface LogoFieldProps {
  value?: string | null;
  /** The business or store name, for the initials shown without a logo. */
  name?: string;
  onChange: (url: string) => void;
  folder?: string;
  /** Keep the logo on this computer only (PNG or JPEG up to 1 MB). */
  local?: boolean;
  upload?: PhotoUploader;
  disabled?: boolean;
}

export function LogoField({ value, name, onChange, folder, local, upload, disabled }: LogoFieldProps) {
  const cloud = usePicturePicker({ onChange, folder, upload });
  const here = useLocalLogoPicker({ onChange });
  const picker = local ? here : cloud;
  const shown = imageSrc(value ?? undefined);
  return (
    <div className={styles.logo}>
      <span className={styles.logoBox}>{shown ? <img src={shown} alt="Your logo" /> : initials(name)}</span>
      <span className={styles.logoButtons}>
        <Button size="compact" variant="secondary" onClick={picker.pick} disabled={picker.loading || disabled}>
          {picker.loading ? 'Adding...' : shown ? 'Change logo' : 'Add a logo'}
        </Button>
        {shown && !picker.loading && (
          <Button size="compact" variant="ghost" tone="destructive" onClick={() => onChange('')} disabled={disabled}>
            Remove
          </Button>
        )}
      </span>
      {picker.input}
    </div>
  );
}
