#!/usr/bin/env python3
"""Writes DetectionCases.inc, the detection table's inputs: short texts of several languages in
their legacy code pages, encoded by Python's codecs, a file of two encodings, and the texts the
wide encodings are made from.

usage: make_detection_cases.py > DetectionCases.inc
"""

DE = ("Die Drehzahl des Motors wird über den Sensor am Schwungrad gemessen. Bei höheren "
      "Temperaturen verändert sich der Widerstand; die Kennlinie muss daher für jede Größe "
      "einzeln abgeglichen werden. Öffnen Sie dazu die Datei im Ordner für Kalibrierdaten.\n")
FR = "Le capteur mesure la température de l'huile à l'entrée du échangeur thermique.\n"
ES = "La presión del sistema se calcula según la señal del sensor de posición.\n"
PL = ("Prędkość obrotowa silnika jest mierzona przez czujnik na kole zamachowym. Przy wyższej "
      "temperaturze zmienia się opór, więc charakterystykę należy dopasować dla każdej "
      "wielkości osobno. Źródło danych kalibracyjnych znajduje się w katalogu głównym.\n")
CS = "Otáčky motoru se měří snímačem na setrvačníku; při vyšší teplotě se mění odpor.\n"
RU = ("Частота вращения двигателя измеряется датчиком на маховике. При повышении температуры "
      "сопротивление меняется, поэтому характеристику нужно настраивать для каждой величины "
      "отдельно. Файл с данными калибровки находится в основном каталоге.\n")
RU_SHORT = "Датчик измеряет температуру масла на входе теплообменника.\n"
ZH = ("发动机转速由飞轮上的传感器测量。温度升高时电阻会发生变化，因此每个参数的特性曲线都必须单独标定。"
      "标定数据文件位于主目录中。\n")
ZH_SHORT = "传感器测量机油温度。\n"
JA = ("エンジンの回転数はフライホイールのセンサーで測定されます。温度が上がると抵抗が変わるため、"
      "各パラメータの特性曲線を個別に調整する必要があります。\n")
KO = ("엔진 회전수는 플라이휠의 센서로 측정됩니다. 온도가 올라가면 저항이 바뀌므로 각 변수의 "
      "특성 곡선을 따로 맞춰야 합니다.\n")
A2L = ('/begin PROJECT Demo ""\n  /begin MODULE Engine ""\n    /* {words} */\n'
       '    /begin MEASUREMENT n_Engine "engine speed" UWORD CM_RPM 0 0 0 8000\n'
       '    /end MEASUREMENT\n  /end MODULE\n/end PROJECT\n')
MIXED_850 = ["Größe der Fläche über dem Kühler", "Öldruck während der Prüfung", "Maße für die Dämpfung"]

CASES = [
    ("German text", DE, "cp1252", 1252),
    ("French sentence", FR, "cp1252", 1252),
    ("Spanish sentence", ES, "cp1252", 1252),
    ("German word in an A2L comment", A2L.format(words="Höhe"), "cp1252", 1252),
    ("French words in an A2L comment", A2L.format(words="régime préféré"), "cp1252", 1252),
    ("German text in DOS 850", DE, "cp850", 850),
    ("Polish text", PL, "cp1250", 1250),
    ("Czech sentence", CS, "cp1250", 1250),
    ("Polish words in an A2L comment", A2L.format(words="prędkość źródła"), "cp1250", 1250),
    ("Russian text", RU, "cp1251", 1251),
    ("Russian sentence", RU_SHORT, "cp1251", 1251),
    ("Russian word in an A2L comment", A2L.format(words="скорость"), "cp1251", 1251),
    ("Chinese text", ZH, "gb18030", 54936),
    ("Chinese sentence", ZH_SHORT, "gb18030", 54936),
    ("Chinese words in an A2L comment", A2L.format(words="转速 温度"), "gb18030", 54936),
    ("Japanese text in EUC-JP", JA, "euc_jp", 51932),
    ("Korean text in EUC-KR", KO, "euc_kr", 51949),
]


def c_string(data):
    out = []
    for b in data:
        if b in (0x22, 0x5C) or b < 0x20 or b >= 0x7F:
            out.append("\\x%02X" % b)
        else:
            out.append(chr(b))
    # Split after each escape that a hex digit follows, so that it ends where it should.
    text = ""
    for k, piece in enumerate(out):
        text += piece
        nxt = out[k + 1] if k + 1 < len(out) else ""
        if piece.startswith("\\x") and nxt[:1] in "0123456789abcdefABCDEF" and nxt:
            text += '" "'
    return '"' + text + '"'


def main():
    print("// Made by make_detection_cases.py; do not edit. Included where DetectionCase is defined.")
    print("// {name, code page the bytes are in, the bytes}")
    print("constexpr DetectionCase kDetectionCases[] = {")
    for name, text, codec, cp in CASES:
        print(f'    {{"{name}", {cp}, std::string_view({c_string(text.encode(codec))}, '
              f'{len(text.encode(codec))})}},')
    print("};")
    print()
    lines = []
    for k in range(12):
        if k % 4 == 1:
            lines.append(MIXED_850[k // 4].encode("cp850"))
        else:
            lines.append(("Die Kennlinie für den Sensor wird hier abgeglichen, Zeile %d: "
                          "Höhe, Länge, Größe.\n" % k).encode("cp1252"))
    mixed = b"\n".join(lines) + b"\n"
    print("// Windows-1252 text with three lines of DOS 850.")
    print(f"constexpr std::string_view kMixed1252And850({c_string(mixed)}, {len(mixed)});")
    print()
    print(f"constexpr std::string_view kGermanText = {c_string(DE.encode('utf-8'))};")
    print(f"constexpr std::string_view kRussianText = {c_string(RU.encode('utf-8'))};")


if __name__ == "__main__":
    main()
