#!/usr/bin/env python3
"""Generate realistic A2L text for benchmarks and manual tests.

The output looks like what calibration tools write: an ASAP2_VERSION line, a PROJECT with one
MODULE, an A2ML block, module-level MOD_PAR / MOD_COMMON / IF_DATA, and then many indented
MEASUREMENT and CHARACTERISTIC blocks with ECU_ADDRESS values, IF_DATA blocks (some with nested
/begin ... /end blocks), single-line, trailing and multi-line block comments, and German,
French and CJK descriptions. Every clean-up rule has something to do:

  * one A2ML block per main file;
  * block comments, some of them spanning lines, one kind holding a disabled IF_DATA block;
  * IF_DATA blocks in most MEASUREMENTs and CHARACTERISTICs and at module level;
  * a bare "0x" at the end of a line, either after a keyword ("ECU_ADDRESS 0x" with the value on
    the next line) or alone on an indented line.

The text is built from templates with a seeded random generator, so the same options always give
the same bytes. --size is the total size of all files written (main file plus includes), reached
to within one block (the main file's fixed header, about 9 kB, is always written).

Examples:
  gen_a2l.py -o /tmp/big.a2l --size 200
  gen_a2l.py -o /tmp/l1.a2l --size 50 --encoding latin1 --eol lf --seed 7
  gen_a2l.py -o /tmp/inc/main.a2l --size 20 --includes 4 --include-encoding mixed
"""

import argparse
import os
import random
import sys
import time

MB = 1000 * 1000
CHUNK_CHARS = 1 << 20  # characters of text per write

# ---------------------------------------------------------------------------------------------
# Text pools. Each description pool entry is (text, Latin-1 replacement or None). The
# replacement stands in when the file is written as Latin-1 and the text has characters outside
# Latin-1 (CJK, the en dash, the euro sign); entries keep their index, so the structure of the
# file does not depend on the encoding.

DESCRIPTIONS = [
    ("Engine speed", None),
    ("Vehicle speed", None),
    ("Battery voltage", None),
    ("Injection time bank 1", None),
    ("Injection time bank 2", None),
    ("Boost pressure set point", None),
    ("Throttle position sensor 1", None),
    ("Throttle position sensor 2", None),
    ("Exhaust gas recirculation rate", None),
    ("Knock sensor signal cylinder", None),
    ("Camshaft phase intake", None),
    ("Idle speed controller P part", None),
    ("Torque request driver", None),
    ("Wheel speed front left", None),
    ("Fuel level", None),
    ("Motordrehzahl", None),
    ("Kühlmitteltemperatur in °C", None),
    ("Öltemperatur", None),
    ("Drosselklappenstellung", None),
    ("Ansauglufttemperatur °C", None),
    ("Kraftstoffdruck Hochdruck", None),
    ("Zündwinkel Zylinder", None),
    ("Lambdasonde Spannung vor Katalysator", None),
    ("Abgastemperatur nach Turbolader", None),
    ("Übersetzungsverhältnis Getriebe", None),
    ("Größe der Einspritzmenge", None),
    ("Wärmeübergang Zylinderkopf", None),
    ("Zeitkonstante Filter in µs", None),
    ("Dämpfung ±5 %", None),
    ("Température du liquide de refroidissement", None),
    ("Régime moteur à vide", None),
    ("Pression d'huile", None),
    ("发动机转速", "Motordrehzahl (Übersetzung)"),
    ("冷却液温度 °C", "Kühlmitteltemperatur °C (Übersetzung)"),
    ("节气门开度", "Drosselklappe (Übersetzung)"),
    ("燃油压力传感器", "Kraftstoffdrucksensor (Übersetzung)"),
    ("点火提前角", "Zündvorverstellung (Übersetzung)"),
    ("エンジン回転数", "Motordrehzahl JP (Übersetzung)"),
    ("냉각수 온도", "Kühlwassertemperatur KR (Übersetzung)"),
    ("Kennfeld Füllung – Drehzahl", "Kennfeld Füllung - Drehzahl"),
    ("Kosten je Steuergerät in €", "Kosten je Steuergerät in EUR"),
]

COMMENT_TEXTS = [
    ("calibration data, do not edit by hand", None),
    ("values taken from test bench run", None),
    ("Werte vom Prüfstand übernommen", None),
    ("Änderung nach Freigabe", None),
    ("Grenzwerte für Kältestart (−30 °C)", "Grenzwerte für Kältestart (-30 °C)"),
    ("标定数据", "Kalibrierdaten (Übersetzung)"),
    ("reviewed", None),
]

UNITS = ["rpm", "km/h", "V", "ms", "kPa", "%", "°C", "deg", "Nm", "mg/stroke", "µs", "l"]
DATATYPES = ["UBYTE", "SBYTE", "UWORD", "SWORD", "ULONG", "SLONG", "FLOAT32_IEEE"]
NAME_PREFIXES = ["ENG", "TRQ", "INJ", "IGN", "AIR", "EXH", "FUEL", "LAM", "KNK", "CAM",
                 "THR", "BST", "EGR", "DIAG", "VEH", "GBX"]
NAME_WORDS = ["nEng", "tCoolant", "tOil", "rThrottle", "pRail", "phiIgn", "uLambda", "tExh",
              "rPedal", "mAir", "tiInj", "facAdapt", "stSwitch", "cntErr", "vVeh", "iGear"]
CONVERSIONS = ["CM_IDENTITY", "CM_RPM", "CM_TEMP", "CM_PERCENT", "CM_VOLT", "CM_PRESSURE",
               "CM_TIME_MS", "CM_ANGLE"]
RECORD_LAYOUTS = ["RL_VALUE_U8", "RL_VALUE_U16", "RL_VALUE_F32", "RL_CURVE_U16",
                  "RL_MAP_U16", "RL_MAP_S16"]
AXIS_INPUTS = ["ENG_nEng", "AIR_mAir", "ENG_tCoolant", "THR_rThrottle", "NO_INPUT_QUANTITY"]

A2ML_BLOCK = """\
    /begin A2ML
      struct Protocol_Layer {
        uint;  /* XCP protocol layer version, current 0x100 */
        uint;  /* T1 [ms] */
        uint;  /* T2 [ms] */
        uint;  /* T3 [ms] */
        uint;  /* T4 [ms] */
        uint;  /* T5 [ms] */
        uint;  /* T6 [ms] */
        uint;  /* T7 [ms] */
        uchar; /* MAX_CTO */
        uint;  /* MAX_DTO */
        enum {
          "BYTE_ORDER_MSB_LAST" = 0,
          "BYTE_ORDER_MSB_FIRST" = 1
        };
        enum {
          "ADDRESS_GRANULARITY_BYTE" = 1,
          "ADDRESS_GRANULARITY_WORD" = 2,
          "ADDRESS_GRANULARITY_DWORD" = 4
        };
        taggedstruct {
          ("OPTIONAL_CMD" enum {
            "GET_COMM_MODE_INFO" = 251,
            "GET_ID" = 250,
            "SET_REQUEST" = 249,
            "GET_SEED" = 248,
            "UNLOCK" = 247,
            "SET_MTA" = 246,
            "UPLOAD" = 245,
            "SHORT_UPLOAD" = 244,
            "BUILD_CHECKSUM" = 243
          })*;
          "COMMUNICATION_MODE_SUPPORTED" taggedunion {
            "BLOCK" taggedstruct {
              "SLAVE" ;
              "MASTER" struct {
                uchar; /* MAX_BS */
                uchar; /* MIN_ST */
              };
            };
            "INTERLEAVED" uchar; /* QUEUE_SIZE */
          };
          "SEED_AND_KEY_EXTERNAL_FUNCTION" char[256];
        };
      };
      struct Daq {
        enum {
          "STATIC" = 0,
          "DYNAMIC" = 1
        };
        uint;   /* MAX_DAQ */
        uint;   /* MAX_EVENT_CHANNEL */
        uchar;  /* MIN_DAQ */
        enum {
          "OPTIMISATION_TYPE_DEFAULT" = 0,
          "OPTIMISATION_TYPE_ODT_TYPE_16" = 1,
          "OPTIMISATION_TYPE_ODT_TYPE_32" = 2
        };
        taggedstruct {
          block "STIM" struct {
            enum {
              "GRANULARITY_ODT_ENTRY_SIZE_STIM_BYTE" = 1,
              "GRANULARITY_ODT_ENTRY_SIZE_STIM_WORD" = 2
            };
            uchar; /* MAX_ODT_ENTRY_SIZE_STIM */
          };
          (block "EVENT" struct {
            char[101]; /* EVENT_CHANNEL_NAME */
            char[9];   /* EVENT_CHANNEL_SHORT_NAME */
            uint;      /* EVENT_CHANNEL_NUMBER */
            enum {
              "DAQ" = 1,
              "STIM" = 2,
              "DAQ_STIM" = 3
            };
            uchar;     /* MAX_DAQ_LIST */
            uchar;     /* TIME_CYCLE */
            uchar;     /* TIME_UNIT */
            uchar;     /* PRIORITY */
          })*;
        };
      };
      taggedunion Daq_Event {
        "FIXED_EVENT_LIST" taggedstruct {
          ("EVENT" uint)*;
        };
        "VARIABLE" taggedstruct {
          block "AVAILABLE_EVENT_LIST" taggedstruct {
            ("EVENT" uint)*;
          };
          block "DEFAULT_EVENT_LIST" taggedstruct {
            ("EVENT" uint)*;
          };
        };
      };
      struct Segment {
        uchar; /* SEGMENT_NUMBER */
        uchar; /* number of pages */
        uchar; /* ADDRESS_EXTENSION */
        uchar; /* COMPRESSION_METHOD */
        uchar; /* ENCRYPTION_METHOD */
        taggedstruct {
          block "CHECKSUM" struct {
            enum {
              "XCP_ADD_11" = 1,
              "XCP_ADD_12" = 2,
              "XCP_ADD_44" = 6,
              "XCP_CRC_16" = 7,
              "XCP_CRC_32" = 9
            };
            taggedstruct {
              "MAX_BLOCK_SIZE" ulong;
              "EXTERNAL_FUNCTION" char[256];
            };
          };
          (block "PAGE" struct {
            uchar; /* PAGE_NUMBER */
            enum { "ECU_ACCESS_NOT_ALLOWED" = 0, "ECU_ACCESS_WITHOUT_XCP_ONLY" = 1 };
          })*;
        };
      };
      block "IF_DATA" taggedunion if_data {
        "XCP" struct {
          taggedstruct {
            block "PROTOCOL_LAYER" struct Protocol_Layer;
            block "SEGMENT" struct Segment;
            block "DAQ" struct Daq;
            block "DAQ_EVENT" taggedunion Daq_Event;
          };
        };
        "CANAPE_EXT" struct {
          int;  /* version number */
          taggedstruct {
            "LINK_MAP" struct {
              char[256]; /* segment name */
              long;      /* base address of the segment */
              uint;      /* address extension of the base address */
              uint;      /* flag: address is relative to DS */
              long;      /* offset of the segment address */
              uint;      /* data type validity bit */
              uint;      /* data type of the symbol */
              uint;      /* bit offset of the segment */
            };
            "DISPLAY" struct {
              long;   /* display color */
              double; /* minimal display value (phys) */
              double; /* maximal display value (phys) */
            };
          };
        };
      };
    /end A2ML
"""

MODULE_PRELUDE = """\
    /begin MOD_PAR "Steuergerät Motor – Prüfstand"
      VERSION "BENCH_{seed}"
      ADDR_EPK 0x
        0x80000000
      EPK "EPK_{seed}_1.0"
      CUSTOMER_NO "4711"
      ECU "ME_BENCH"
      /begin MEMORY_SEGMENT Code "" CODE FLASH INTERN 0x80000000 0x200000 -1 -1 -1 -1 -1
      /end MEMORY_SEGMENT
      /begin MEMORY_SEGMENT Data "" DATA RAM INTERN 0x20000000 0x40000 -1 -1 -1 -1 -1
        /begin IF_DATA XCP
          /begin SEGMENT 0x01 0x02 0x00 0x00 0x00
            /begin CHECKSUM XCP_ADD_44 MAX_BLOCK_SIZE 0xFFFF EXTERNAL_FUNCTION "" /end CHECKSUM
            /begin PAGE 0x00 ECU_ACCESS_WITHOUT_XCP_ONLY /end PAGE
            /begin PAGE 0x01 ECU_ACCESS_WITHOUT_XCP_ONLY /end PAGE
          /end SEGMENT
        /end IF_DATA
      /end MEMORY_SEGMENT
    /end MOD_PAR
    /begin MOD_COMMON "Common settings"
      DEPOSIT ABSOLUTE
      BYTE_ORDER MSB_LAST
      ALIGNMENT_BYTE 1
      ALIGNMENT_WORD 2
      ALIGNMENT_LONG 4
      ALIGNMENT_FLOAT32_IEEE 4
    /end MOD_COMMON
    /begin IF_DATA XCP
      /begin PROTOCOL_LAYER 0x0100 0x03E8 0x03E8 0x03E8 0x03E8 0x03E8 0x03E8 0x03E8 0x08 0x08
        BYTE_ORDER_MSB_LAST ADDRESS_GRANULARITY_BYTE
        OPTIONAL_CMD GET_COMM_MODE_INFO
        OPTIONAL_CMD GET_ID
        OPTIONAL_CMD SET_MTA
        OPTIONAL_CMD UPLOAD
        OPTIONAL_CMD SHORT_UPLOAD
      /end PROTOCOL_LAYER
      /begin DAQ DYNAMIC 0x00 0x03 0x00 OPTIMISATION_TYPE_DEFAULT
        /begin STIM GRANULARITY_ODT_ENTRY_SIZE_STIM_BYTE 0x08 /end STIM
        /begin EVENT "1ms" "1ms" 0x0000 DAQ 0xFF 0x01 0x06 0x00 /end EVENT
        /begin EVENT "10ms" "10ms" 0x0001 DAQ 0xFF 0x0A 0x06 0x00 /end EVENT
        /begin EVENT "100ms" "100ms" 0x0002 DAQ 0xFF 0x64 0x06 0x00 /end EVENT
      /end DAQ
    /end IF_DATA
"""

COMPU_METHOD = """\
    /begin COMPU_METHOD {name} "{desc}"
      RAT_FUNC "%{w}.{p}" "{unit}"
      COEFFS 0 1 {off} 0 0 {div}
    /end COMPU_METHOD
"""

RECORD_LAYOUT = """\
    /begin RECORD_LAYOUT {name}
      FNC_VALUES 1 {dtype} COLUMN_DIR DIRECT
    /end RECORD_LAYOUT
"""


class Generator:
    """Makes the blocks of one A2L text; one instance for all files of a run."""

    def __init__(self, seed, latin1):
        self.rng = random.Random(seed)
        self.seed = seed
        self.index = 0
        pick = 1 if latin1 else 0
        self.descs = [d[pick] if (pick and d[1]) else d[0] for d in DESCRIPTIONS]
        self.comments = [c[pick] if (pick and c[1]) else c[0] for c in COMMENT_TEXTS]

    def name(self):
        r = self.rng
        self.index += 1
        return "%s_%s_%06d" % (r.choice(NAME_PREFIXES), r.choice(NAME_WORDS), self.index)

    def desc(self):
        r = self.rng
        d = r.choice(self.descs)
        if r.random() < 0.3:
            d = "%s %d" % (d, r.randrange(1, 9))
        return d

    def address_lines(self, ind):
        """ECU_ADDRESS in one of its shapes; some end in a bare 0x."""
        r = self.rng
        addr = 0x20000000 + r.randrange(0, 0x40000) * 4
        x = r.random()
        if x < 0.05:   # value on the next line, keyword line ends in a bare 0x
            return "%sECU_ADDRESS 0x\n%s  0x%08X\n" % (ind, ind, addr)
        if x < 0.07:   # a bare 0x alone on its own indented line
            return "%sECU_ADDRESS 0x%08X\n%sECU_ADDRESS_EXTENSION\n%s  0x\n" % (ind, addr, ind, ind)
        return "%sECU_ADDRESS 0x%08X\n" % (ind, addr)

    def measurement(self):
        r = self.rng
        name = self.name()
        dtype = r.choice(DATATYPES)
        lo = r.randrange(-100, 100)
        hi = lo + r.randrange(1, 10000)
        trailing = " /* raw value */" if r.random() < 0.08 else ""
        parts = [
            '    /begin MEASUREMENT %s "%s"\n' % (name, self.desc()),
            "      %s %s %d %d %d %d%s\n" % (dtype, r.choice(CONVERSIONS), r.randrange(0, 4),
                                           r.randrange(0, 100), lo, hi, trailing),
            self.address_lines("      "),
            '      FORMAT "%%%d.%d"\n' % (r.randrange(4, 10), r.randrange(0, 4)),
        ]
        if r.random() < 0.5:
            parts.append('      PHYS_UNIT "%s"\n' % r.choice(UNITS))
        if r.random() < 0.2:
            parts.append("      BIT_MASK 0x%X\n" % (1 << r.randrange(0, 16)))
        if r.random() < 0.85:
            parts.append("      /begin IF_DATA XCP\n"
                         "        /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 0x%04X /end DAQ_EVENT\n"
                         "      /end IF_DATA\n" % r.randrange(0, 3))
        if r.random() < 0.4:
            parts.append('      /begin IF_DATA CANAPE_EXT\n'
                         '        100\n'
                         '        LINK_MAP "%s" 0x%08X 0x0 0 0x0 1 0x%X 0x0\n'
                         '        DISPLAY 0 %d %d\n'
                         '      /end IF_DATA\n' % (name, 0x20000000 + r.randrange(0, 1 << 18),
                                                   r.randrange(0, 0x100), lo, hi))
        parts.append("    /end MEASUREMENT\n")
        return "".join(parts)

    def axis(self, n):
        r = self.rng
        return ("      /begin AXIS_DESCR STD_AXIS %s %s %d %d %d\n"
                '        FORMAT "%%%d.%d"\n'
                "        DEPOSIT ABSOLUTE\n"
                "      /end AXIS_DESCR\n" % (r.choice(AXIS_INPUTS), r.choice(CONVERSIONS), n,
                                             r.randrange(-50, 0), r.randrange(1, 9000),
                                             r.randrange(4, 8), r.randrange(0, 3)))

    def characteristic(self):
        r = self.rng
        name = self.name()
        kind = r.choice(("VALUE", "VALUE", "CURVE", "MAP"))
        addr = 0x80010000 + r.randrange(0, 1 << 18) * 2
        lo = r.randrange(-1000, 0)
        hi = r.randrange(1, 65535)
        parts = ['    /begin CHARACTERISTIC %s "%s"\n' % (name, self.desc())]
        if r.random() < 0.03:   # the address on its own line after a bare 0x
            parts.append("      %s 0x\n        0x%08X %s %d %s %d %d\n"
                         % (kind, addr, r.choice(RECORD_LAYOUTS), r.randrange(0, 100),
                            r.choice(CONVERSIONS), lo, hi))
        else:
            parts.append("      %s 0x%08X %s %d %s %d %d\n"
                         % (kind, addr, r.choice(RECORD_LAYOUTS), r.randrange(0, 100),
                            r.choice(CONVERSIONS), lo, hi))
        if kind == "CURVE":
            parts.append(self.axis(r.randrange(4, 17)))
        elif kind == "MAP":
            parts.append(self.axis(r.randrange(4, 17)))
            parts.append(self.axis(r.randrange(4, 17)))
        if r.random() < 0.3:
            parts.append("      EXTENDED_LIMITS %d %d\n" % (lo * 2, hi * 2))
        parts.append('      FORMAT "%%%d.%d"\n' % (r.randrange(4, 10), r.randrange(0, 4)))
        if r.random() < 0.6:
            parts.append('      /begin IF_DATA CANAPE_EXT\n'
                         '        100\n'
                         '        LINK_MAP "%s" 0x%08X 0x0 0 0x0 1 0x%X 0x0\n'
                         '        DISPLAY 0 %d %d\n'
                         '      /end IF_DATA\n' % (name, addr, r.randrange(0, 0x100), lo, hi))
        if r.random() < 0.25:
            parts.append("      /begin IF_DATA XCP\n"
                         "        /begin SEGMENT 0x01 0x02 0x00 0x00 0x00\n"
                         "          /begin CHECKSUM XCP_ADD_44 MAX_BLOCK_SIZE 0xFFFF"
                         ' EXTERNAL_FUNCTION "" /end CHECKSUM\n'
                         "        /end SEGMENT\n"
                         "      /end IF_DATA\n")
        parts.append("    /end CHARACTERISTIC\n")
        return "".join(parts)

    def comment(self):
        r = self.rng
        x = r.random()
        if x < 0.55:
            return "    /* ---- group %d: %s ---- */\n" % (self.index, self.desc())
        if x < 0.93:
            return ("    /*\n"
                    "     * %s\n"
                    "     * %s, rev. %d\n"
                    "     */\n" % (self.desc(), r.choice(self.comments), r.randrange(1, 99)))
        # A disabled block inside a comment: gone with the comment.
        return ("    /* disabled: /begin IF_DATA ASAP1B_CCP KP_BLOB 0x0 0x%08X 0x10"
                " /end IF_DATA */\n" % (0x20000000 + r.randrange(0, 1 << 16)))

    def block(self):
        x = self.rng.random()
        if x < 0.08:
            return self.comment()
        if x < 0.58:
            return self.measurement()
        return self.characteristic()

    def header(self, with_includes):
        r = self.rng
        parts = [
            "ASAP2_VERSION 1 71\n",
            "/* A2L test data, seed %d%s */\n"
            % (self.seed, ", with include files" if with_includes else ""),
            '/begin PROJECT BenchProject "Prüfstand – Benchmark"\n',
            '  /begin HEADER "Header"\n    VERSION "V1.%d"\n    PROJECT_NO P%d\n  /end HEADER\n'
            % (self.seed, 4711 + self.seed),
            '  /begin MODULE ECU_Bench "Motorsteuergerät"\n',
            A2ML_BLOCK,
            MODULE_PRELUDE.replace("{seed}", str(self.seed)),
        ]
        for cm in CONVERSIONS:
            parts.append(COMPU_METHOD.format(name=cm, desc=self.desc(), w=r.randrange(4, 9),
                                             p=r.randrange(0, 3), unit=r.choice(UNITS),
                                             off=r.randrange(0, 50), div=r.randrange(1, 100)))
        for rl, dt in zip(RECORD_LAYOUTS, ("UBYTE", "UWORD", "FLOAT32_IEEE", "UWORD", "UWORD",
                                           "SWORD")):
            parts.append(RECORD_LAYOUT.format(name=rl, dtype=dt))
        return "".join(parts)

    @staticmethod
    def footer():
        return "  /end MODULE\n/end PROJECT\n"


def encode_text(text, encoding, crlf):
    if crlf:
        text = text.replace("\n", "\r\n")
    if encoding == "latin1":
        # Only the fixed templates can hold characters outside Latin-1 (the en dash); the pools
        # are already substituted.
        return text.replace("–", "-").encode("latin-1")
    return text.encode("utf-8")


class Sink:
    """One output file, written in large chunks, with a byte budget."""

    def __init__(self, path, encoding, crlf, budget):
        self.f = open(path, "wb")
        self.path = path
        self.encoding = encoding
        self.crlf = crlf
        self.budget = budget
        self.written = 0
        self.ratio = 1.1  # bytes per character, refined after every chunk

    def write(self, text):
        data = encode_text(text, self.encoding, self.crlf)
        if text:
            self.ratio = max(1.0, len(data) / len(text))
        self.f.write(data)
        self.written += len(data)

    def remaining_chars(self):
        return int((self.budget - self.written) / self.ratio)

    def close(self):
        self.f.close()


def fill(gen, sink, reserve=0):
    """Writes blocks until the sink's budget (less `reserve` bytes) is used up."""
    while True:
        want = min(CHUNK_CHARS, sink.remaining_chars() - reserve)
        if want <= 0:
            return
        blocks = []
        n = 0
        while n < want:
            b = gen.block()
            blocks.append(b)
            n += len(b)
        sink.write("".join(blocks))


def main(argv):
    ap = argparse.ArgumentParser(
        description="Generate realistic A2L text (deterministic for a given --seed).",
        epilog="Examples:" + __doc__.split("Examples:")[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-o", "--output", required=True, help="main A2L file to write")
    ap.add_argument("--size", type=float, default=10.0,
                    help="total size of all files in MB (10^6 bytes), default 10")
    ap.add_argument("--seed", type=int, default=1, help="random seed, default 1")
    ap.add_argument("--eol", choices=("crlf", "lf"), default="crlf",
                    help="line ends, default crlf")
    ap.add_argument("--encoding", choices=("utf8", "latin1"), default="utf8",
                    help="encoding of the main file, default utf8; latin1 writes only "
                         "Latin-1-representable text (CJK descriptions are replaced)")
    ap.add_argument("--includes", type=int, default=0, metavar="N",
                    help="write N include files next to the main file and put /include lines "
                         "for them in the main file; the size is shared equally")
    ap.add_argument("--include-encoding", choices=("same", "utf8", "latin1", "mixed"),
                    default="same",
                    help="encoding of the include files: same as the main file (default), "
                         "utf8, latin1, or mixed (alternating, starting with the other one)")
    ap.add_argument("-q", "--quiet", action="store_true", help="print nothing")
    args = ap.parse_args(argv)
    if args.size < 0 or args.includes < 0:
        ap.error("--size and --includes must not be negative")

    started = time.perf_counter()
    total = int(args.size * MB)
    crlf = args.eol == "crlf"
    nfiles = args.includes + 1
    per_file = total // nfiles
    out_dir = os.path.dirname(os.path.abspath(args.output))
    stem, ext = os.path.splitext(os.path.basename(args.output))
    ext = ext or ".a2l"

    def include_encoding(k):
        if args.include_encoding == "same":
            return args.encoding
        if args.include_encoding == "mixed":
            other = "latin1" if args.encoding == "utf8" else "utf8"
            return other if k % 2 == 0 else args.encoding
        return args.include_encoding

    written = []
    gen_main = Generator(args.seed, args.encoding == "latin1")
    os.makedirs(out_dir, exist_ok=True)
    main_budget = per_file + (total - per_file * nfiles)
    main_sink = Sink(os.path.abspath(args.output), args.encoding, crlf, main_budget)
    main_sink.write(gen_main.header(args.includes > 0))
    footer = Generator.footer()
    if args.includes == 0:
        fill(gen_main, main_sink, reserve=len(footer) + 2)
    else:
        # The main file's own blocks, with the include lines spread evenly among them.
        step = max(1, main_sink.remaining_chars() // (args.includes + 1))
        for k in range(args.includes):
            name = "%s_inc%d%s" % (stem, k + 1, ext)
            enc = include_encoding(k)
            gen_inc = Generator(args.seed * 1000 + k + 1, enc == "latin1")
            gen_inc.index = (k + 1) * 10_000_000  # keeps names unique across files
            inc_sink = Sink(os.path.join(out_dir, name), enc, crlf, per_file)
            inc_sink.write("/* include file %d of %d */\n" % (k + 1, args.includes))
            fill(gen_inc, inc_sink)
            inc_sink.close()
            written.append((inc_sink.path, inc_sink.written, enc))
            target = main_sink.budget - step * (args.includes - k)
            saved_budget = main_sink.budget
            main_sink.budget = max(main_sink.written, target)
            fill(gen_main, main_sink)
            main_sink.budget = saved_budget
            keyword = "/INCLUDE" if k % 3 == 2 else "/include"
            main_sink.write('    %s "%s"\n' % (keyword, name))
        fill(gen_main, main_sink, reserve=len(footer) + 2)
    main_sink.write(footer)
    main_sink.close()
    written.insert(0, (main_sink.path, main_sink.written, args.encoding))

    if not args.quiet:
        secs = time.perf_counter() - started
        size = sum(w[1] for w in written)
        for path, n, enc in written:
            print("%s: %d bytes, %s, %s" % (path, n, enc, args.eol), file=sys.stderr)
        print("gen_a2l: %.1f MB in %.1f s" % (size / MB, secs), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
