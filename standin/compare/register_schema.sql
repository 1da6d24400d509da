-- The cycle register: one row in cycles per comparison recorded, with what
-- was compared, how, and what came of it. Amounts are the exact decimal
-- texts of the comparison, never reals.
CREATE TABLE cycles (
  cycle INTEGER PRIMARY KEY,
  recorded_at TEXT NOT NULL,  -- UTC, ISO 8601
  program TEXT NOT NULL
);
-- side: 'ours' or 'reference'; sha256 is null for standard input.
CREATE TABLE sources (
  cycle INTEGER NOT NULL REFERENCES cycles(cycle),
  side TEXT NOT NULL,
  path TEXT NOT NULL,
  kind TEXT NOT NULL,
  run_id INTEGER,
  period TEXT NOT NULL,
  sha256 TEXT,
  PRIMARY KEY (cycle, side)
);
CREATE TABLE options (
  cycle INTEGER NOT NULL REFERENCES cycles(cycle),
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (cycle, name)
);
CREATE TABLE class_tallies (
  cycle INTEGER NOT NULL REFERENCES cycles(cycle),
  class TEXT NOT NULL,
  open_count INTEGER NOT NULL,
  open_amount TEXT NOT NULL,
  accepted_count INTEGER NOT NULL,
  accepted_amount TEXT NOT NULL,
  PRIMARY KEY (cycle, class)
);
CREATE TABLE variances (
  cycle INTEGER NOT NULL REFERENCES cycles(cycle),
  position INTEGER NOT NULL,  -- from 1, largest difference first
  loan TEXT NOT NULL,
  employee TEXT NOT NULL,
  reference_employee TEXT NOT NULL,
  concept TEXT NOT NULL,  -- empty for a whole loan
  ours TEXT,
  reference TEXT,
  difference TEXT NOT NULL,
  class TEXT NOT NULL,
  accepted INTEGER NOT NULL,
  reason TEXT NOT NULL,
  PRIMARY KEY (cycle, position)
);
