{ A Free Pascal host of the shared library. It is compiled with the Pascal declarations of
  HOST-DECLARATIONS.txt exactly as that file gives them to hosts (extracted into
  declarations.inc), linked against the library, and calls the three exports and the string
  lists as a host would; the same exports are then looked up by name at run time through the
  dynlibs unit. Every mismatch prints one line; the exit status is 1 if there was any.
  Usage: host SCRATCH-DIRECTORY LIBRARY }
program host;

{$mode delphi}
{$h+}

uses
  SysUtils, Classes, dynlibs, BaseUnix;

{$i declarations.inc}

type
  { The run-time view reads each result as a plain byte, so that any value but 0 and 1 shows. }
  TConvertToUtf8 = function(SourceFile, TargetFile: PAnsiChar): Byte; stdcall;
  TConvertToUtf8_A2L = function(BaseFile, SourceFile, TargetFile: PAnsiChar): Byte; stdcall;
  TPreProcessA2LStr = function(Lines: Pointer): Byte; stdcall;

var
  Failures: Integer = 0;
  Scratch: string;

{ On standard output: standard error is at times captured for the library's diagnostic lines. }
procedure Fail(const What: string);
begin
  WriteLn('mismatch: ', What);
  Inc(Failures);
end;

procedure Check(Condition: Boolean; const What: string);
begin
  if not Condition then
    Fail(What);
end;

{ Shows bytes with everything outside printable ASCII as \xHH, for the mismatch lines. }
function Shown(const Bytes: RawByteString): string;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to System.Length(Bytes) do
    if (Bytes[I] >= ' ') and (Bytes[I] <= '~') and (Bytes[I] <> '\') then
      Result := Result + Bytes[I]
    else
      Result := Result + '\x' + IntToHex(Ord(Bytes[I]), 2);
end;

procedure WriteBytes(const Path: string; const Bytes: RawByteString);
var
  F: TFileStream;
begin
  F := TFileStream.Create(Path, fmCreate);
  try
    if Bytes <> '' then
      F.WriteBuffer(Bytes[1], System.Length(Bytes));
  finally
    F.Free;
  end;
end;

function ReadBytes(const Path: string): RawByteString;
var
  F: TFileStream;
begin
  Result := '';
  F := TFileStream.Create(Path, fmOpenRead or fmShareDenyNone);
  try
    SetLength(Result, F.Size);
    if F.Size > 0 then
      F.ReadBuffer(Result[1], F.Size);
  finally
    F.Free;
  end;
end;

procedure CheckFile(const Path: string; const Expected: RawByteString; const What: string);
var
  Actual: RawByteString;
begin
  if not FileExists(Path) then
  begin
    Fail(What + ': ' + Path + ' was not written');
    Exit;
  end;
  Actual := ReadBytes(Path);
  if Actual <> Expected then
    Fail(What + ': ' + Path + ' holds "' + Shown(Actual) + '", expected "' + Shown(Expected) + '"');
end;

{ The result as the byte the library returned: a Boolean that is neither 0 nor 1 is a fault. }
procedure CheckResult(Result: Boolean; Expected: Boolean; const What: string);
begin
  if Ord(Result) > 1 then
    Fail(What + ' returned the byte ' + IntToStr(Ord(Result)) + ', not 0 or 1')
  else if Result <> Expected then
    Fail(What + ' returned ' + BoolToStr(Result, True) + ', expected ' + BoolToStr(Expected, True));
end;

{ The library writes its diagnostic lines to file descriptor 2: between StartCapture and
  StopCapture they go to a file, and StopCapture returns them. }
var
  SavedStdErr: cint = -1;
  CapturePath: string;

procedure StartCapture;
var
  Fd: cint;
begin
  Flush(StdErr);
  CapturePath := Scratch + '/diagnostics.txt';
  Fd := fpOpen(CapturePath, O_WRONLY or O_CREAT or O_TRUNC, &600);
  SavedStdErr := fpDup(2);
  if (Fd < 0) or (SavedStdErr < 0) or (fpDup2(Fd, 2) < 0) then
  begin
    WriteLn('cannot redirect the standard error');
    Halt(2);
  end;
  fpClose(Fd);
end;

function StopCapture: TStringList;
begin
  fpDup2(SavedStdErr, 2);
  fpClose(SavedStdErr);
  Result := TStringList.Create;
  Result.LoadFromFile(CapturePath);
end;

{ Every line captured is one of the library's diagnostic lines, "Kind: message", and names Path. }
procedure CheckDiagnostics(Lines: TStringList; Count: Integer; const Path, What: string);
var
  I: Integer;
begin
  try
    if Lines.Count <> Count then
      Fail(What + ': ' + IntToStr(Lines.Count) + ' diagnostic lines, expected ' + IntToStr(Count) +
        ': ' + Lines.Text);
    for I := 0 to Lines.Count - 1 do
      if (Pos(': ', Lines[I]) < 2) or (Pos('"' + Path + '"', Lines[I]) = 0) then
        Fail(What + ': the diagnostic line "' + Lines[I] + '" does not name "' + Path + '"');
  finally
    Lines.Free;
  end;
end;

{ Every path reaches the library as PAnsiChar of a string variable: that of a string expression
  points into a temporary that the compiler may free, or reuse for the next argument, before the
  call. }
const
  Bom = #$EF#$BB#$BF;
  { The code pages of the built-in trial. }
  TableSize = 13;
  CrLf = #13#10;

procedure ConvertsFiles;
type
  TCase = record
    Name: string;
    Source: RawByteString;
    Target: RawByteString;
    FailedAttempts: Integer;
  end;
const
  { Each source is read by the first code page of the trial that takes it whole. }
  Cases: array[0..4] of TCase = (
    (Name: 'utf8-lf'; Source: 'x'#10'y'; Target: Bom + 'x' + CrLf + 'y' + CrLf; FailedAttempts: 0),
    (Name: 'utf8-bom-mixed'; Source: Bom + 'a'#13#10'b'#13'c'#10;
      Target: Bom + 'a' + CrLf + 'b' + CrLf + 'c' + CrLf; FailedAttempts: 0),
    { GB18030, second in the trial, reads any bytes: E9 before a line end is no pair and
      reads as U+FFFD. }
    (Name: 'not-utf8'; Source: 'caf'#$E9#10; Target: Bom + 'caf'#$EF#$BF#$BD + CrLf;
      FailedAttempts: 1),
    (Name: 'gb18030'; Source: #$C4#$E3#$BA#$C3#10; Target: Bom + #$E4#$BD#$A0#$E5#$A5#$BD + CrLf;
      FailedAttempts: 1),
    (Name: 'empty'; Source: ''; Target: Bom; FailedAttempts: 0));
var
  I: Integer;
  Source, Target, Missing: string;
begin
  for I := Low(Cases) to High(Cases) do
  begin
    Source := Scratch + '/' + Cases[I].Name + '.txt';
    Target := Scratch + '/' + Cases[I].Name + '.out';
    WriteBytes(Source, Cases[I].Source);
    StartCapture;
    CheckResult(ConvertToUtf8(PAnsiChar(Source), PAnsiChar(Target)), True,
      'ConvertToUtf8 ' + Cases[I].Name);
    { One line per failed attempt: the strict UTF-8 reading of what is not UTF-8. }
    CheckDiagnostics(StopCapture, Cases[I].FailedAttempts, Source,
      'ConvertToUtf8 ' + Cases[I].Name);
    CheckFile(Target, Cases[I].Target, 'ConvertToUtf8 ' + Cases[I].Name);
  end;

  { In place: the source is its own target. }
  Source := Scratch + '/in-place.txt';
  WriteBytes(Source, 'caf'#$E9#10);
  StartCapture;
  CheckResult(ConvertToUtf8(PAnsiChar(Source), PAnsiChar(Source)), True, 'ConvertToUtf8 in place');
  CheckDiagnostics(StopCapture, 1, Source, 'ConvertToUtf8 in place');
  CheckFile(Source, Bom + 'caf'#$EF#$BF#$BD + CrLf, 'ConvertToUtf8 in place');

  { A source that cannot be read fails and leaves an existing target as it was. }
  Target := Scratch + '/kept.out';
  WriteBytes(Target, 'old');
  StartCapture;
  Missing := Scratch + '/missing.txt';
  CheckResult(ConvertToUtf8(PAnsiChar(Missing), PAnsiChar(Target)), False,
    'ConvertToUtf8 of a missing source');
  { Every code page of the table was tried, and each attempt said so. }
  CheckDiagnostics(StopCapture, TableSize, Missing,
    'ConvertToUtf8 of a missing source');
  CheckFile(Target, 'old', 'ConvertToUtf8 of a missing source');
  StartCapture;
  CheckResult(ConvertToUtf8(nil, nil), False, 'ConvertToUtf8(nil, nil)');
  CheckDiagnostics(StopCapture, TableSize, '', 'ConvertToUtf8(nil, nil)');
end;

procedure ConvertsA2L;
var
  Dir, Base, Main, Target, Missing: string;
begin
  Dir := Scratch + '/a2l';
  ForceDirectories(Dir + '/sub');
  { The include is Latin-1 and found beside the base file, not beside the main file. }
  WriteBytes(Dir + '/part.a2l', '/* caf'#$E9' */ MEASUREMENT m'#10);
  WriteBytes(Dir + '/sub/part.a2l', 'wrong part'#10);
  Main := Dir + '/sub/main.a2l';
  WriteBytes(Main,
    '/begin PROJECT p ""'#10 +
    '  /include "part.a2l"'#10 +
    '  /begin IF_DATA XCP 1 /end IF_DATA'#10 +
    '  /begin A2ML struct x; /end A2ML'#10 +
    '  ECU_ADDRESS 0x'#10 +
    '/end PROJECT'#10);
  Target := Dir + '/out.a2l';
  Base := Dir + '/base.a2l';
  StartCapture;
  CheckResult(ConvertToUtf8_A2L(PAnsiChar(Base), PAnsiChar(Main), PAnsiChar(Target)), True,
    'ConvertToUtf8_A2L');
  CheckDiagnostics(StopCapture, 1, Dir + '/part.a2l', 'ConvertToUtf8_A2L');
  CheckFile(Target, Bom +
    '/begin PROJECT p ""' + CrLf +
    ' MEASUREMENT m' + CrLf +
    '  ' + CrLf +
    '  ' + CrLf +
    '  ECU_ADDRESS 0 ' + CrLf +
    '/end PROJECT' + CrLf, 'ConvertToUtf8_A2L');

  { No code page reads a missing main file: failure, and the target is left as it was. }
  WriteBytes(Target, 'old');
  StartCapture;
  Missing := Dir + '/missing.a2l';
  CheckResult(ConvertToUtf8_A2L(PAnsiChar(Base), PAnsiChar(Missing), PAnsiChar(Target)), False,
    'ConvertToUtf8_A2L of a missing source');
  CheckDiagnostics(StopCapture, TableSize, Missing,
    'ConvertToUtf8_A2L of a missing source');
  CheckFile(Target, 'old', 'ConvertToUtf8_A2L of a missing source');
end;

function LineOf(List: Pointer; Index: NativeUInt): RawByteString;
var
  Bytes: PAnsiChar;
  Len: NativeUInt;
begin
  Len := 12345;
  Bytes := ravelkin_string_list_get(List, Index, @Len);
  SetString(Result, Bytes, Len);
end;

function TextOf(List: Pointer): RawByteString;
var
  Bytes: PAnsiChar;
  Len: NativeUInt;
begin
  Len := 12345;
  Bytes := ravelkin_string_list_get_text(List, @Len);
  SetString(Result, Bytes, Len);
  if (Bytes <> nil) and (Bytes[Len] <> #0) then
    Fail('the text of a list is not followed by a NUL byte');
end;

procedure CheckLines(List: Pointer; const Expected: array of RawByteString; const What: string);
var
  I: Integer;
  Count: NativeUInt;
begin
  Count := ravelkin_string_list_count(List);
  if Count <> NativeUInt(System.Length(Expected)) then
  begin
    Fail(What + ': ' + IntToStr(Count) + ' lines, expected ' + IntToStr(System.Length(Expected)));
    Exit;
  end;
  for I := 0 to High(Expected) do
    if LineOf(List, I) <> Expected[I] then
      Fail(What + ': line ' + IntToStr(I) + ' is "' + Shown(LineOf(List, I)) + '", expected "' +
        Shown(Expected[I]) + '"');
end;

procedure UsesStringLists;
const
  Text: RawByteString = 'one'#13#10'two'#13'three'#10#10'four'#10;
  Embedded: RawByteString = 'a'#0'b';
var
  List: Pointer;
  Len: NativeUInt;
begin
  List := ravelkin_string_list_create;
  if List = nil then
  begin
    Fail('ravelkin_string_list_create returned nil');
    Exit;
  end;
  try
    CheckLines(List, [], 'a new list');
    Check(TextOf(List) = '', 'a new list has text');
    Check(ravelkin_string_list_add(List, PAnsiChar(Embedded), System.Length(Embedded)),
      'ravelkin_string_list_add failed');
    Check(ravelkin_string_list_add(List, nil, 0),
      'ravelkin_string_list_add of an empty line failed');
    CheckLines(List, [Embedded, ''], 'lines added');
    Check(TextOf(List) = Embedded + CrLf + CrLf, 'the text of the lines added is "' +
      Shown(TextOf(List)) + '"');
    Check(not ravelkin_string_list_add(List, nil, 1), 'ravelkin_string_list_add(nil, 1) succeeded');
    Check(ravelkin_string_list_get(List, 2, @Len) = nil, 'a line past the end was returned');
    Check(Len = 0, 'a line past the end has a length');

    Check(ravelkin_string_list_set_text(List, PAnsiChar(Text), System.Length(Text)),
      'ravelkin_string_list_set_text failed');
    CheckLines(List, ['one', 'two', 'three', '', 'four'], 'set from a text');
    Check(TextOf(List) = 'one'#13#10'two'#13#10'three'#13#10#13#10'four'#13#10,
      'the text of a list set from a text is "' + Shown(TextOf(List)) + '"');

    { The clean-up: a comment spanning lines, IF_DATA and A2ML blocks, and a bare 0x. }
    Check(ravelkin_string_list_set_text(List, nil, 0),
      'ravelkin_string_list_set_text(nil, 0) failed');
    CheckLines(List, [], 'set from the empty text');
    ravelkin_string_list_add(List, 'keep /* gone', 12);
    ravelkin_string_list_add(List, 'gone */ kept', 12);
    ravelkin_string_list_add(List, '/begin IF_DATA x /end IF_DATA tail', 34);
    ravelkin_string_list_add(List, '/begin A2ML', 11);
    ravelkin_string_list_add(List, '/end A2ML', 9);
    ravelkin_string_list_add(List, 'ADDR 0x  ', 9);
    CheckResult(PreProcessA2LStr(List), True, 'PreProcessA2LStr');
    CheckLines(List, ['keep  kept', ' tail', '', 'ADDR 0 '], 'PreProcessA2LStr');
    CheckResult(PreProcessA2LStr(nil), False, 'PreProcessA2LStr(nil)');
  finally
    ravelkin_string_list_free(List);
  end;
  ravelkin_string_list_free(nil);
  Check(ravelkin_string_list_count(nil) = 0, 'the count of a nil list is not 0');
end;

{ The exports looked up by their plain names at run time, as a host that loads the library does. }
procedure LoadsAtRunTime(const LibraryPath: string);
var
  Lib: TLibHandle;
  Convert: TConvertToUtf8;
  ConvertA2L: TConvertToUtf8_A2L;
  PreProcess: TPreProcessA2LStr;
  Source, Target, Missing, Base: string;
begin
  Lib := LoadLibrary(LibraryPath);
  if Lib = NilHandle then
  begin
    Fail('cannot load ' + LibraryPath + ': ' + GetLoadErrorStr);
    Exit;
  end;
  try
    Convert := TConvertToUtf8(GetProcAddress(Lib, 'ConvertToUtf8'));
    ConvertA2L := TConvertToUtf8_A2L(GetProcAddress(Lib, 'ConvertToUtf8_A2L'));
    PreProcess := TPreProcessA2LStr(GetProcAddress(Lib, 'PreProcessA2LStr'));
    if not Assigned(Convert) or not Assigned(ConvertA2L) or not Assigned(PreProcess) then
    begin
      Fail('an export is missing from ' + LibraryPath);
      Exit;
    end;
    Source := Scratch + '/dynamic.txt';
    Target := Scratch + '/dynamic.out';
    Missing := Scratch + '/missing.txt';
    Base := Scratch + '/base';
    WriteBytes(Source, 'caf'#$E9#10);
    StartCapture;
    Check(Convert(PAnsiChar(Source), PAnsiChar(Target)) = 1,
      'ConvertToUtf8 loaded at run time did not return 1');
    CheckDiagnostics(StopCapture, 1, Source, 'ConvertToUtf8 loaded at run time');
    CheckFile(Target, Bom + 'caf'#$EF#$BF#$BD + CrLf, 'ConvertToUtf8 loaded at run time');
    StartCapture;
    Check(Convert(PAnsiChar(Missing), PAnsiChar(Target)) = 0,
      'ConvertToUtf8 loaded at run time did not return 0 for a missing source');
    CheckDiagnostics(StopCapture, TableSize, Missing,
      'ConvertToUtf8 loaded at run time, of a missing source');
    StartCapture;
    Check(ConvertA2L(PAnsiChar(Base), PAnsiChar(Source), PAnsiChar(Target)) = 1,
      'ConvertToUtf8_A2L loaded at run time did not return 1');
    CheckDiagnostics(StopCapture, 1, Source, 'ConvertToUtf8_A2L loaded at run time');
    StartCapture;
    Check(ConvertA2L(nil, nil, nil) = 0, 'ConvertToUtf8_A2L(nil, nil, nil) did not return 0');
    CheckDiagnostics(StopCapture, TableSize, '', 'ConvertToUtf8_A2L(nil, nil, nil)');
    Check(PreProcess(nil) = 0, 'PreProcessA2LStr(nil) loaded at run time did not return 0');
  finally
    UnloadLibrary(Lib);
  end;
end;

{ The extension API: the records as the C structs lay them out, conversions with options and a
  report, and conversions of a buffer in memory whose output comes through a callback. }
var
  LinesSeen: Integer = 0;

procedure CountLine(User: Pointer; Line: PAnsiChar); cdecl;
begin
  if Pos(': ', string(Line)) > 1 then
    Inc(LinesSeen);
end;

type
  { What a write callback collects; with StopAfter > 0 it stops the conversion on the call that
    would take it past that many bytes. }
  TCollected = record
    Bytes: RawByteString;
    Calls: Integer;
    StopAfter: NativeUInt;
  end;
  PCollected = ^TCollected;

function Collect(User: Pointer; Bytes: PAnsiChar; Len: NativeUInt): Boolean; cdecl;
var
  C: PCollected;
  Piece: RawByteString;
begin
  C := PCollected(User);
  if (C^.StopAfter > 0) and (NativeUInt(System.Length(C^.Bytes)) + Len > C^.StopAfter) then
    Exit(False);
  SetString(Piece, Bytes, Len);
  C^.Bytes := C^.Bytes + Piece;
  Inc(C^.Calls);
  Result := True;
end;

procedure UsesTheExtensionApi;
const
  Utf8ThenLatin1: array[0..1] of Integer = (65001, 28591);
  A2LText: RawByteString = '/begin A2ML x /end A2ML'#10'/include "inc.a2l"'#10'END 0x'#10;
  Bom = #$EF#$BB#$BF;
var
  Options: TRavelkinOptions;
  Report: TRavelkinReport;
  Collected: TCollected;
  Source, Target, Base: string;
  Ok: Boolean;
  Data: RawByteString;
  Version: TStringList;
begin
  { The C layout: on 64-bit systems and on 32-bit Windows alike. }
  {$IF SizeOf(Pointer) = 8}
    Check(SizeOf(TRavelkinOptions) = 80, 'SizeOf(TRavelkinOptions) is not 80');
    Check(SizeOf(TRavelkinReport) = 104, 'SizeOf(TRavelkinReport) is not 104');
    Check(PtrUInt(@Options.AllOrNothing) - PtrUInt(@Options) = 75,
      'TRavelkinOptions.AllOrNothing is not at offset 75');
    Check(PtrUInt(@Report.SecondStageError) - PtrUInt(@Report) = 96,
      'TRavelkinReport.SecondStageError is not at offset 96');
  {$ELSE}
    Check(SizeOf(TRavelkinOptions) = 40, 'SizeOf(TRavelkinOptions) is not 40');
    Check(SizeOf(TRavelkinReport) = 96, 'SizeOf(TRavelkinReport) is not 96');
    Check(PtrUInt(@Report.CrLfLineEnds) - PtrUInt(@Report) = 24,
      'TRavelkinReport.CrLfLineEnds is not at offset 24');
  {$IFEND}
  Version := TStringList.Create;
  try
    Version.Delimiter := '.';
    Version.DelimitedText := string(ravelkin_version_string);
    Check((Version.Count = 3) and (ravelkin_version_number = Cardinal(StrToInt(Version[0]) * 10000 +
      StrToInt(Version[1]) * 100 + StrToInt(Version[2]))),
      'ravelkin_version_number is not what ravelkin_version_string says');
  finally
    Version.Free;
  end;
  Check(ravelkin_code_page_from_name('latin1') = 28591, 'ravelkin_code_page_from_name(latin1)');
  Check(string(ravelkin_code_page_name(65001)) = 'UTF-8', 'ravelkin_code_page_name(65001)');

  Source := Scratch + '/latin1.txt';
  Target := Scratch + '/latin1.out';
  WriteBytes(Source, 'caf'#$E9#10'x');
  FillChar(Options, SizeOf(Options), 0);
  Options.StructSize := SizeOf(Options);
  Options.OnDiagnostic := CountLine;
  Options.CodePages := @Utf8ThenLatin1[0];
  Options.CodePageCount := 2;
  Options.WantJson := True;
  FillChar(Report, SizeOf(Report), 0);
  Report.StructSize := SizeOf(Report);
  LinesSeen := 0;
  Ok := ravelkin_convert(PAnsiChar(AnsiString(Source)), PAnsiChar(AnsiString(Target)), @Options,
    @Report);
  CheckResult(Ok, True, 'ravelkin_convert with code pages');
  CheckFile(Target, Bom + 'caf'#$C3#$A9#13#10'x'#13#10, 'ravelkin_convert with code pages');
  Check((Report.CodePage = 28591) and (Report.Attempts = 2) and (Report.LfLineEnds = 1),
    'ravelkin_convert: report code page ' + IntToStr(Report.CodePage) + ' after ' +
    IntToStr(Report.Attempts) + ' attempts, ' + IntToStr(Report.LfLineEnds) + ' LF');
  Check(LinesSeen = 1, 'ravelkin_convert: ' + IntToStr(LinesSeen) + ' diagnostic lines, not 1');
  Check((Report.Json <> nil) and (Pos('"code_page":28591', string(Report.Json)) > 0),
    'ravelkin_convert: the JSON report');
  ravelkin_report_release(@Report);
  Check(Report.Json = nil, 'ravelkin_report_release left the JSON');

  { All or nothing, into a directory that does not exist: the second stage's error. }
  Options.CodePages := nil;
  Options.CodePageCount := 0;
  Options.WantJson := False;
  Options.AllOrNothing := True;
  Ok := ravelkin_convert_a2l(PAnsiChar(AnsiString(Source)), PAnsiChar(AnsiString(Source)),
    PAnsiChar(AnsiString(Scratch + '/no-such-dir/out.a2l')), @Options, @Report);
  CheckResult(Ok, False, 'ravelkin_convert_a2l into a missing directory');
  Check((Report.SecondStageError <> nil) and
    (Pos('FileOpenError: ', string(Report.SecondStageError)) = 1),
    'ravelkin_convert_a2l: no second-stage error in the report');
  ravelkin_report_release(@Report);
  Options.AllOrNothing := False;

  { In memory: only the winning code page's output reaches the callback. }
  Data := 'caf'#$E9#13'x';
  Options.CodePages := @Utf8ThenLatin1[0];
  Options.CodePageCount := 2;
  Collected := Default(TCollected);
  LinesSeen := 0;
  Ok := ravelkin_convert_buffer(@Data[1], System.Length(Data), Collect, @Collected, @Options,
    @Report);
  CheckResult(Ok, True, 'ravelkin_convert_buffer');
  Check(Collected.Bytes = Bom + 'caf'#$C3#$A9#13#10'x'#13#10,
    'ravelkin_convert_buffer gave "' + Shown(Collected.Bytes) + '"');
  Check((Report.CodePage = 28591) and (Report.Attempts = 2) and (Report.CrLineEnds = 1) and
    (LinesSeen = 1), 'ravelkin_convert_buffer: the report or the diagnostic lines');

  Collected := Default(TCollected);
  Collected.StopAfter := 4;
  Ok := ravelkin_convert_buffer(@Data[1], System.Length(Data), Collect, @Collected, @Options,
    @Report);
  CheckResult(Ok, False, 'ravelkin_convert_buffer stopped by its callback');
  Check(Report.CodePage = -1, 'ravelkin_convert_buffer stopped: a code page in the report');

  Base := Scratch + '/memory.a2l';
  WriteBytes(Scratch + '/inc.a2l', 'included'#10);
  Options.CodePages := nil;
  Options.CodePageCount := 0;
  Collected := Default(TCollected);
  Ok := ravelkin_convert_a2l_buffer(PAnsiChar(AnsiString(Base)), @A2LText[1],
    System.Length(A2LText), Collect, @Collected, @Options, @Report);
  CheckResult(Ok, True, 'ravelkin_convert_a2l_buffer');
  Check(Collected.Bytes = Bom + #13#10'included'#13#10'END 0 '#13#10,
    'ravelkin_convert_a2l_buffer gave "' + Shown(Collected.Bytes) + '"');
  Check((Report.IncludesMerged = 1) and (Report.A2mlBlocksRemoved = 1) and
    (Report.HexZeroFixes = 1), 'ravelkin_convert_a2l_buffer: the report');
  ravelkin_report_release(@Report);
end;

{ The library returns one byte; a declaration with a wider result (LongBool, a 32-bit BOOL) would
  read bits the library never set, on 32-bit x86 whatever was left in EAX. }
procedure DeclaresOneByteResults;
begin
  Check(SizeOf(ConvertToUtf8(nil, nil)) = 1, 'ConvertToUtf8 is not declared with a one-byte result');
  Check(SizeOf(ConvertToUtf8_A2L(nil, nil, nil)) = 1,
    'ConvertToUtf8_A2L is not declared with a one-byte result');
  Check(SizeOf(PreProcessA2LStr(nil)) = 1, 'PreProcessA2LStr is not declared with a one-byte result');
  Check(SizeOf(ravelkin_string_list_add(nil, nil, 0)) = 1,
    'ravelkin_string_list_add is not declared with a one-byte result');
  Check(SizeOf(ravelkin_string_list_set_text(nil, nil, 0)) = 1,
    'ravelkin_string_list_set_text is not declared with a one-byte result');
  Check(SizeOf(ravelkin_convert(nil, nil, nil, nil)) = 1,
    'ravelkin_convert is not declared with a one-byte result');
  Check(SizeOf(ravelkin_convert_buffer(nil, 0, nil, nil, nil, nil)) = 1,
    'ravelkin_convert_buffer is not declared with a one-byte result');
end;

begin
  if ParamCount <> 2 then
  begin
    WriteLn(StdErr, 'usage: host SCRATCH-DIRECTORY LIBRARY');
    Halt(2);
  end;
  Scratch := ParamStr(1);
  ForceDirectories(Scratch);
  DeclaresOneByteResults;
  ConvertsFiles;
  ConvertsA2L;
  UsesStringLists;
  UsesTheExtensionApi;
  LoadsAtRunTime(ParamStr(2));
  if Failures > 0 then
  begin
    WriteLn(Failures, ' mismatches');
    Halt(1);
  end;
  WriteLn('the Pascal host passed');
end.
