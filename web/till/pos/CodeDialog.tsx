// "Type or scan a code": the camera reads barcodes with the decoder bundled into the program, so
// nothing is fetched while scanning; a typed code works the same way. The decoder is most of the
// till's code, so it is read in when the dialog first opens, not with the till.
import type { IScannerControls } from '@zxing/browser';
import { useEffect, useRef, useState } from 'react';
import { Button, Dialog, Field, TextField } from '../../shell/ui';
import styles from './till.module.css';

type Camera = 'starting' | 'on' | 'blocked' | 'off';

export function CodeDialog({ open, onClose, onCode }: { open: boolean; onClose: () => void; onCode: (code: string) => void }) {
  const [code, setCode] = useState('');
  const [camera, setCamera] = useState<Camera>('starting');
  const video = useRef<HTMLVideoElement>(null);
  const done = useRef(false);
  const handler = useRef(onCode);
  handler.current = onCode;

  useEffect(() => {
    if (!open) return;
    setCode('');
    setCamera('starting');
    done.current = false;
    let controls: IScannerControls | null = null;
    let live = true;
    const el = video.current;
    if (!el || !navigator.mediaDevices?.getUserMedia) {
      setCamera('off');
      return;
    }
    import('@zxing/browser')
      .then(({ BrowserMultiFormatReader }) => {
        if (!live) return null;
        return new BrowserMultiFormatReader().decodeFromConstraints(
          { video: { facingMode: { ideal: 'environment' } }, audio: false },
          el,
          (result) => {
            const text = result?.getText().trim();
            if (!text || done.current) return;
            done.current = true;
            controls?.stop();
            setCode(text);
            handler.current(text);
          },
        );
      })
      .then((c) => {
        if (!c) return;
        if (!live) return c.stop();
        controls = c;
        setCamera('on');
      })
      .catch((e: unknown) => {
        if (!live) return;
        const name = (e as { name?: string } | null)?.name ?? '';
        setCamera(name === 'NotAllowedError' || name === 'SecurityError' || name === 'PermissionDeniedError' ? 'blocked' : 'off');
      });
    return () => {
      live = false;
      controls?.stop();
    };
  }, [open]);

  const add = () => {
    const t = code.trim();
    if (!t) return;
    done.current = true;
    handler.current(t);
  };

  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Type or scan a code"
      width={520}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Close
          </Button>
          <Button disabled={!code.trim()} onClick={add}>
            Add
          </Button>
        </>
      }
    >
      <div className={styles.camera}>
        <video ref={video} className={styles.video} muted playsInline hidden={camera === 'blocked' || camera === 'off'} />
        {camera === 'blocked' && (
          <p className={styles.cameraNote}>
            Camera access is blocked. Allow camera access for Vorna Desktop in your computer's privacy settings, then reopen this dialog.
            <br />
            Use your barcode scanner, or type the code below.
          </p>
        )}
        {camera === 'off' && (
          <p className={styles.cameraNote}>
            The camera is off or not available on this computer.
            <br />
            Use your barcode scanner, or type the code below.
          </p>
        )}
      </div>
      {(camera === 'on' || camera === 'starting') && <p className={styles.muted}>Point a product barcode at the camera.</p>}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <Field label="Barcode or product code">
          <TextField autoFocus placeholder="Scan or type the code..." value={code} onChange={(e) => setCode(e.target.value)} />
        </Field>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
