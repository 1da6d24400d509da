-- The cycle register, version 3: one row in cycles per comparison recorded,
-- with what was compared, how, and what came of it. A register of version 1
-- or 2 is upgraded when a cycle is recorded in it (cycle_register.cpp). Amounts are
-- the exact decimal texts of the comparison, never reals.
CREATE TABLE cycles (
  cycle INTEGER PRIMARY KEY,
  recorded_at TEXT NOT NULL,  -- UTC, ISO 8601
  program TEXT NOT NULL
);
-- side: 'ours' or 'reference'; sha256 is null for standard input. period
-- is as the report describes it; year, month, payroll_type and module_hash
-- (the module that settled it: "sha256 HEX", or as a saved run recorded it)
-- are null where the side tells none, and in the cycles of version 1.
CREATE TABLE sources (
  cycle INTEGER NOT NULL REFERENCES cycles(cycle),
  side TEXT NOT NULL,
  path TEXT NOT NULL,
  kind TEXT NOT NULL,
  run_id INTEGER,
  period TEXT NOT NULL,
  sha256 TEXT,
  year TEXT,
  month TEXT,
  payroll_type TEXT,
  module_hash TEXT,
  PRIMARY KEY (cycle, side)
);
-- The files the options name (map, accepted, columns), from version 2.
CREATE TABLE files (
  cycle INTEGER NOT NULL REFERENCES cycles(cycle),
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (cycle, name)
);
-- Every option, given (1) or its default (0); given is null in the cycles
-- of version 1, which kept the sides' descriptions here too.
CREATE TABLE options (
  cycle INTEGER NOT NULL REFERENCES cycles(cycle),
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  given INTEGER,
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
  diagnosis TEXT,  -- null when not diagnosed, and in the cycles before version 3
  PRIMARY KEY (cycle, position)
);
-- The flags of `talvo cycles` look a cycle's variances up by loan and concept.
CREATE INDEX variances_by_key ON variances(cycle, loan, concept);
