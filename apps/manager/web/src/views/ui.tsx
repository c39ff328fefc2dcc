import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';

// The product's logo, drawn inline: an <img> of the SVG file costs the page a separate SVG document
// (and its XML parser) just for this drawing. public/codex-logo.svg is the same drawing, kept for
// the local build's tab icon.
export function ProductLogo({ size, className }: { size: number; className?: string }) {
  return (
    <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width={size} height={size} aria-hidden="true" focusable="false" className={className}>
      <rect width="64" height="64" rx="14" fill="#18212f" />
      <path d="M38 20.5a13 13 0 1 0 0 23" fill="none" stroke="#fff" strokeWidth="6" strokeLinecap="round" />
      <circle cx="44" cy="32" r="4" fill="#8ea1f1" />
    </svg>
  );
}

export type Tone = 'success' | 'info' | 'warning' | 'danger' | 'neutral';

export function Panel({ title, description, actions, children, className }: { title: string; description?: string; actions?: ReactNode; children?: ReactNode; className?: string }) {
  return (
    <section className={`console-panel${className ? ` ${className}` : ''}`}>
      <header className="console-panel-header">
        <div className="console-panel-heading">
          <h2>{title}</h2>
          {description ? <p>{description}</p> : null}
        </div>
        {actions ? <div className="console-panel-actions">{actions}</div> : null}
      </header>
      {children}
    </section>
  );
}

export function Badge({ tone, children }: { tone: Tone; children: ReactNode }) {
  return <span className={`console-badge console-tone-${tone}`}>{children}</span>;
}

export function Hero({ tone, icon: Icon, title, text, action }: { tone: Tone; icon: LucideIcon; title: string; text: string; action?: ReactNode }) {
  return (
    <div className={`console-hero console-tone-${tone}`}>
      <div className="console-hero-icon">
        <Icon size={22} aria-hidden />
      </div>
      <div className="console-hero-body">
        <h3>{title}</h3>
        <p>{text}</p>
      </div>
      {action ? <div className="console-hero-action">{action}</div> : null}
    </div>
  );
}

export function EmptyState({ children }: { children: ReactNode }) {
  return <div className="console-empty">{children}</div>;
}
