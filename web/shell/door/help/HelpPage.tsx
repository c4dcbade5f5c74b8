// Ways to reach Vorna support, and the lines support will ask for.
import { Fragment } from 'react';
import { buildSupportContacts, chatLink, openSupportLine, supportMailLink, telLink } from '../../../data/settings';
import { Button } from '../../ui';
import { DetailCard, toast } from '../blocks';
import { PageLayout } from '../../app';
import styles from '../door.module.css';
import { contactWays, joinerAfter } from './details';
import { CopySupportDetails } from './CopySupportDetails';
import { useSupportDetails } from './useSupportDetails';

export function HelpPage() {
  const { groups, text } = useSupportDetails();
  const contacts = buildSupportContacts();
  const ways = contactWays(contacts);

  const open = (kind: 'email' | 'phone' | 'whatsapp', shown: string) => {
    const email = contacts.email ?? '';
    const phone = contacts.phone ?? '';
    const chat = contacts.whatsApp || phone;
    const line =
      kind === 'email'
        ? {
            href: supportMailLink(email, text()),
            failMessage: `Could not open your email app. Write to ${email}, and use Copy details to add them.`,
          }
        : kind === 'phone'
          ? { href: telLink(phone), failMessage: `Call ${shown}.` }
          : { href: chatLink(chat), failMessage: `Message ${shown} on WhatsApp.` };
    void openSupportLine(line, (m) => toast.error(m));
  };

  return (
    <PageLayout title="Help and support">
      <div className={styles.stack}>
        <section className={styles.tight}>
          <h2 className={styles.heading}>Get help from Vorna support</h2>
          <p className={styles.lead}>
            Something not working, or a question?{' '}
            {ways.map((w, i) => (
              <Fragment key={w.kind}>
                {w.verb}{' '}
                <Button variant="link" onClick={() => open(w.kind, w.shown)}>
                  {w.shown}
                </Button>
                {joinerAfter(i, ways.length)}
              </Fragment>
            ))}
          </p>
          <p className={styles.lead}>
            Writing from this computer puts your details for support in the email for you. On a call or a chat?{' '}
            <CopySupportDetails label="Copy details" look="text" pointToSettings={false} />
          </p>
        </section>
        <section className={styles.tight}>
          <h2 className={styles.heading}>Details for support</h2>
          <div className={styles.cards}>
            {groups.map((g) => (
              <DetailCard key={g.title} title={g.title} rows={g.rows} />
            ))}
          </div>
        </section>
      </div>
    </PageLayout>
  );
}
