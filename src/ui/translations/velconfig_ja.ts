<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Variant</name>
    <message>
        <source>Type mismatch</source>
        <translation>型が一致しません。</translation>
    </message>
    <message>
        <source>Overflow</source>
        <translation>オーバーフローしました。</translation>
    </message>
    <message>
        <source>Invalid use of Null</source>
        <translation>Null の使い方が正しくありません。</translation>
    </message>
</context>
<context>
    <name>VelError</name>
    <message>
        <source>An unexpected error occurred.</source>
        <translation>予期しないエラーが発生しました。</translation>
    </message>
</context>
<context>
    <name>modMain</name>
    <message>
        <source>an unexpected error occurred</source>
        <translation>予期しないエラーが発生しました</translation>
    </message>
    <message>
        <source>export to %1 failed: %2</source>
        <translation>%1 へのエクスポートに失敗しました: %2</translation>
    </message>
    <message>
        <source>import from %1 failed: %2</source>
        <translation>%1 からのインポートに失敗しました: %2</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot; (use export FILE or import FILE)</source>
        <translation>不明なコマンド &quot;%1&quot; です (export FILE か import FILE を使ってください)</translation>
    </message>
    <message>
        <source>The main window could not be created.</source>
        <translation>メイン ウィンドウを作成できませんでした。</translation>
    </message>
    <message>
        <source>the controller could not be created</source>
        <translation>コントローラーを作成できませんでした</translation>
    </message>
    <message>
        <source>the store could not be read</source>
        <translation>ストアを読み込めませんでした</translation>
    </message>
    <message>
        <source>the settings could not be loaded: %1</source>
        <translation>設定を読み込めませんでした: %1</translation>
    </message>
    <message>
        <source>the file could not be written</source>
        <translation>ファイルに書き込めませんでした</translation>
    </message>
    <message>
        <source>note: %1; the import writes the file&apos;s value over it</source>
        <translation>注意: %1。インポートでファイルの値に書き換えます</translation>
    </message>
    <message>
        <source>the file could not be read</source>
        <translation>ファイルを読み込めませんでした</translation>
    </message>
    <message>
        <source>note: not installed on this host, skipped: %1</source>
        <translation>注意: このホストにインストールされていないため、スキップしました: %1</translation>
    </message>
    <message>
        <source>the store refused the write</source>
        <translation>ストアが書き込みを拒否しました</translation>
    </message>
    <message>
        <source>the settings could not be saved to the store: %1</source>
        <translation>設定をストアに保存できませんでした: %1</translation>
    </message>
    <message>
        <source>another copy of VelConfig is running</source>
        <translation>VelConfig の別のコピーが実行中です</translation>
    </message>
</context>
<context>
    <name>clsSqliteStore</name>
    <message>
        <source>the key or value does not exist</source>
        <translation>キーまたは値がありません</translation>
    </message>
    <message>
        <source>the folder of the store does not exist</source>
        <translation>ストアのフォルダーがありません</translation>
    </message>
    <message>
        <source>writing it needs administrator rights</source>
        <translation>書き込むには管理者権限が必要です</translation>
    </message>
    <message>
        <source>the store path names a folder, not a file</source>
        <translation>ストアのパスはファイルではなくフォルダーを指しています</translation>
    </message>
    <message>
        <source>the store path names a named pipe, not a file</source>
        <translation>ストアのパスはファイルではなく名前付きパイプを指しています</translation>
    </message>
    <message>
        <source>the store path names a socket, not a file</source>
        <translation>ストアのパスはファイルではなくソケットを指しています</translation>
    </message>
    <message>
        <source>the store path names a device, not a file</source>
        <translation>ストアのパスはファイルではなくデバイスを指しています</translation>
    </message>
    <message>
        <source>the store path names something other than a file</source>
        <translation>ストアのパスはファイル以外のものを指しています</translation>
    </message>
    <message>
        <source>this user may not read it</source>
        <translation>このユーザーには読み込む権限がありません</translation>
    </message>
    <message>
        <source>the store is on a read-only file system</source>
        <translation>ストアは読み取り専用のファイル システムにあります</translation>
    </message>
    <message>
        <source>not enough memory</source>
        <translation>メモリが不足しています</translation>
    </message>
    <message>
        <source>the store needs an upgrade for this: an administrator must run &quot;velreg check&quot;</source>
        <translation>この操作にはストアのアップグレードが必要です。管理者が &quot;velreg check&quot; を実行してください</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>ディスクがいっぱいです</translation>
    </message>
    <message>
        <source>the store is busy (another program held it for longer than %1 seconds)</source>
        <translation>ストアは使用中です (ほかのプログラムが %1 秒を超えて使用していました)</translation>
    </message>
    <message>
        <source>the store file is too short to be a settings store: restore it from a backup, or remove it to start an empty store</source>
        <translation>ストア ファイルが短すぎるため、設定ストアではありません。バックアップから復元するか、ファイルを削除して空のストアから始めてください</translation>
    </message>
    <message>
        <source>the store file does not exist</source>
        <translation>ストア ファイルがありません</translation>
    </message>
    <message>
        <source>the store needs recovery from an interrupted write: an administrator must run &quot;velreg check&quot;</source>
        <translation>中断された書き込みからストアを回復する必要があります。管理者が &quot;velreg check&quot; を実行してください</translation>
    </message>
    <message>
        <source>the store file could not be read or written (input/output error)</source>
        <translation>ストア ファイルを読み書きできませんでした (入出力エラー)</translation>
    </message>
    <message>
        <source>the file is not a VelConfig settings store</source>
        <translation>このファイルは VelConfig の設定ストアではありません</translation>
    </message>
    <message>
        <source>the store was written by a later version of VelConfig, which this one cannot read</source>
        <translation>ストアは新しいバージョンの VelConfig で書き込まれているため、このバージョンでは読み込めません</translation>
    </message>
    <message>
        <source>the key has been deleted</source>
        <translation>キーは削除されています</translation>
    </message>
    <message>
        <source>the change was undone because a step of it failed</source>
        <translation>変更の手順の一部が失敗したため、変更は取り消されました</translation>
    </message>
</context>
<context>
    <name>clsEnginePage</name>
    <message>
        <source>Choose Locale ID</source>
        <translation>ロケール ID の選択</translation>
    </message>
    <message>
        <source>Choose a locale</source>
        <translation>ロケールを選択します</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>ログ</translation>
    </message>
    <message>
        <source>VEL Model</source>
        <translation>VEL モデル</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>参照</translation>
    </message>
    <message>
        <source>Choose the log file</source>
        <translation>ログ ファイルを選択します</translation>
    </message>
    <message>
        <source>Choose the PMX file</source>
        <translation>PMX ファイルを選択します</translation>
    </message>
    <message>
        <source>Process Priority : </source>
        <translation>プロセスの優先度 : </translation>
    </message>
    <message>
        <source>Locale ID : </source>
        <translation>ロケール ID : </translation>
    </message>
    <message>
        <source>Log Type : </source>
        <translation>ログの種類 : </translation>
    </message>
    <message>
        <source>Parameter : </source>
        <translation>パラメーター : </translation>
    </message>
    <message>
        <source>Log Level : </source>
        <translation>ログ レベル : </translation>
    </message>
    <message>
        <source>PMX File : </source>
        <translation>PMX ファイル : </translation>
    </message>
    <message>
        <source>Text Files (*.txt)|*.txt|All Files (*.*)|*.*</source>
        <translation>テキスト ファイル (*.txt)|*.txt|すべてのファイル (*.*)|*.*</translation>
    </message>
    <message>
        <source>PMX Files (*.xml)|*.xml|All Files (*.*)|*.*</source>
        <translation>PMX ファイル (*.xml)|*.xml|すべてのファイル (*.*)|*.*</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>ファイルを開く</translation>
    </message>
</context>
<context>
    <name>clsProviderPage</name>
    <message>
        <source>Enabled</source>
        <translation>有効</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>参照</translation>
    </message>
    <message>
        <source>Choose the PMX file</source>
        <translation>PMX ファイルを選択します</translation>
    </message>
    <message>
        <source>Writable (NOT read-only)</source>
        <translation>書き込み可能 (読み取り専用にしない)</translation>
    </message>
    <message>
        <source>Bind to a &apos;Commands&apos; collection</source>
        <translation>&apos;Commands&apos; コレクションにバインドする</translation>
    </message>
    <message>
        <source>Bind to a &apos;Execute&apos; method</source>
        <translation>&apos;Execute&apos; メソッドにバインドする</translation>
    </message>
    <message>
        <source>[Optional] Run as a local server (Dllhost)</source>
        <translation>[オプション] ローカル サーバーとして実行する (Dllhost)</translation>
    </message>
    <message>
        <source>Provider List : </source>
        <translation>プロバイダーの一覧 : </translation>
    </message>
    <message>
        <source>ProgID : </source>
        <translation>ProgID : </translation>
    </message>
    <message>
        <source>CLSID : </source>
        <translation>CLSID : </translation>
    </message>
    <message>
        <source>Locale ID : </source>
        <translation>ロケール ID : </translation>
    </message>
    <message>
        <source>Parameter : </source>
        <translation>パラメーター : </translation>
    </message>
    <message>
        <source>PMX File : </source>
        <translation>PMX ファイル : </translation>
    </message>
    <message>
        <source>Object variable not set</source>
        <translation>オブジェクト変数が設定されていません。</translation>
    </message>
    <message>
        <source>PMX Files (*.xml)|*.xml|All Files (*.*)|*.*</source>
        <translation>PMX ファイル (*.xml)|*.xml|すべてのファイル (*.*)|*.*</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>ファイルを開く</translation>
    </message>
</context>
<context>
    <name>clsVelConfigController</name>
    <message>
        <source>XML File(*.xml)|*.xml|All Files (*.*)|*.*</source>
        <translation>XML ファイル (*.xml)|*.xml|すべてのファイル (*.*)|*.*</translation>
    </message>
    <message>
        <source>Failed in reading the registry.</source>
        <translation>レジストリの読み込みに失敗しました。</translation>
    </message>
    <message>
        <source>IDLE</source>
        <translation>低</translation>
    </message>
    <message>
        <source>NORMAL</source>
        <translation>通常</translation>
    </message>
    <message>
        <source>HIGH</source>
        <translation>高</translation>
    </message>
    <message>
        <source>REALTIME</source>
        <translation>リアルタイム</translation>
    </message>
    <message>
        <source>Console</source>
        <translation>コンソール</translation>
    </message>
    <message>
        <source>Message Box</source>
        <translation>メッセージ ボックス</translation>
    </message>
    <message>
        <source>Event Viewer</source>
        <translation>イベント ビューアー</translation>
    </message>
    <message>
        <source>Debug Viewer</source>
        <translation>デバッグ ビューアー</translation>
    </message>
    <message>
        <source>Text File</source>
        <translation>テキスト ファイル</translation>
    </message>
    <message>
        <source>Syslog</source>
        <translation>Syslog</translation>
    </message>
    <message>
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <source>DEBUG</source>
        <translation>DEBUG</translation>
    </message>
    <message>
        <source>INFO</source>
        <translation>INFO</translation>
    </message>
    <message>
        <source>WARN</source>
        <translation>WARN</translation>
    </message>
    <message>
        <source>ERROR</source>
        <translation>ERROR</translation>
    </message>
    <message>
        <source>FATAL</source>
        <translation>FATAL</translation>
    </message>
    <message>
        <source>the settings store could not be read</source>
        <translation>設定ストアを読み込めませんでした</translation>
    </message>
    <message>
        <source> (store %1)</source>
        <translation> (ストア %1)</translation>
    </message>
    <message>
        <source>the settings store could not be read: </source>
        <translation>設定ストアを読み込めませんでした: </translation>
    </message>
    <message>
        <source>The stored engine setting </source>
        <translation>保存されているエンジン設定 </translation>
    </message>
    <message>
        <source> cannot be shown.</source>
        <translation> は表示できません。</translation>
    </message>
    <message>
        <source>The default engine settings are shown in its place; saving writes them.</source>
        <translation>代わりにエンジンの既定の設定を表示しています。保存すると既定の設定が書き込まれます。</translation>
    </message>
    <message>
        <source>the store holds an engine setting no entry stands for (</source>
        <translation>ストアに、一覧にない値のエンジン設定があります (</translation>
    </message>
    <message>
        <source>the providers could not be listed</source>
        <translation>プロバイダーの一覧を取得できませんでした</translation>
    </message>
    <message>
        <source>The changes are not saved. Do you want to save changes ?</source>
        <translation>変更が保存されていません。変更を保存しますか?</translation>
    </message>
    <message>
        <source>Do you really want to save ?</source>
        <translation>保存してもよろしいですか?</translation>
    </message>
    <message>
        <source>Failed in saving data to the registry.</source>
        <translation>レジストリへのデータの保存に失敗しました。</translation>
    </message>
    <message>
        <source>Please confirm that your account has the administrator privilege.</source>
        <translation>お使いのアカウントに管理者権限があることを確認してください。</translation>
    </message>
    <message>
        <source>When reloaded, the current settings are annulled. Are you sure ?</source>
        <translation>再読み込みすると、現在の設定は破棄されます。よろしいですか?</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>インポート</translation>
    </message>
    <message>
        <source>Failed in importing data to the file.</source>
        <translation>ファイルからのデータのインポートに失敗しました。</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>エクスポート</translation>
    </message>
    <message>
        <source>Failed in exporting data to the file.</source>
        <translation>ファイルへのデータのエクスポートに失敗しました。</translation>
    </message>
    <message>
        <source>the settings in the store were changed by another program during the import (store %1)</source>
        <translation>インポート中に、ストアの設定が別のプログラムによって変更されました (ストア %1)</translation>
    </message>
    <message>
        <source>The settings in the store were changed by another program after they were loaded. Save your settings over them?</source>
        <translation>ストアの設定は、読み込んだ後に別のプログラムによって変更されています。この設定で上書きして保存しますか?</translation>
    </message>
    <message>
        <source>the user kept the other program&apos;s settings</source>
        <translation>ユーザーが別のプログラムの設定を残しました</translation>
    </message>
    <message>
        <source>a key of the settings is missing from the store; reload them (store %1)</source>
        <translation>ストアに設定のキーがありません。設定を再読み込みしてください (ストア %1)</translation>
    </message>
    <message>
        <source>the file holds no engine settings</source>
        <translation>ファイルにエンジンの設定がありません</translation>
    </message>
    <message>
        <source>the file lacks the engine setting </source>
        <translation>ファイルにエンジンの設定がありません: </translation>
    </message>
    <message>
        <source>the file holds an engine setting no entry stands for (</source>
        <translation>ファイルに、一覧にない値のエンジン設定があります (</translation>
    </message>
    <message>
        <source>the file holds an engine setting out of range (</source>
        <translation>ファイルに、範囲外の値のエンジン設定があります (</translation>
    </message>
    <message>
        <source>the file holds a provider setting out of range (</source>
        <translation>ファイルに、範囲外の値のプロバイダー設定があります (</translation>
    </message>
    <message>
        <source>&quot; is Nothing.</source>
        <translation>&quot; が見つかりません。</translation>
    </message>
    <message>
        <source>Do you continue to import?</source>
        <translation>インポートを続けますか?</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The changes are applied after saving. Are you sure ?</source>
        <translation>変更は保存した後に適用されます。よろしいですか?</translation>
    </message>
    <message>
        <source>All settings in the [Engine] tab will be initialized to default values.</source>
        <translation>[エンジン] タブのすべての設定が既定値に初期化されます。</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>既定の設定</translation>
    </message>
    <message>
        <source>All settings in the [</source>
        <translation>[</translation>
    </message>
    <message>
        <source>] will be initialized to the default values.</source>
        <translation>] のすべての設定が既定値に初期化されます。</translation>
    </message>
    <message>
        <source>Reading the settings store (waiting up to 5 seconds while another program uses it)...</source>
        <translation>設定ストアを読み込んでいます (ほかのプログラムが使用中のときは最大 5 秒待ちます)...</translation>
    </message>
    <message>
        <source>Writing the settings to the store (waiting up to 5 seconds while another program uses it)...</source>
        <translation>設定をストアに書き込んでいます (ほかのプログラムが使用中のときは最大 5 秒待ちます)...</translation>
    </message>
    <message>
        <source>register the engine (Action menu, as root), or load its registration with "sudo velreg import FILE.reg"</source>
        <translation>エンジンを登録する (root で [操作] メニューから) か、"sudo velreg import FILE.reg" でその登録情報を読み込んでください</translation>
    </message>
    <message>
        <source>; a new machine has none until the engine is registered: </source>
        <translation>。新しいマシンでは、エンジンを登録するまでストアはありません: </translation>
    </message>
    <message>
        <source>the engine is not registered in it (store %1): </source>
        <translation>エンジンがストアに登録されていません (ストア %1): </translation>
    </message>
    <message>
        <source>the engine is not registered in the store, so its settings have no place there (store %1): register the engine (Action menu, as root), or load its registration with "sudo velreg import FILE.reg", then reload</source>
        <translation>エンジンがストアに登録されていないため、その設定を書き込む場所がありません (ストア %1)。エンジンを登録する (root で [操作] メニューから) か、"sudo velreg import FILE.reg" でその登録情報を読み込んでから、再読み込みしてください</translation>
    </message>
</context>
<context>
    <name>clsVelProvider</name>
    <message>
        <source>The %1 of the key &apos;%2&apos; was not found. This Provider is invalid.</source>
        <translation>キー &apos;%2&apos; の %1 が見つかりません。このプロバイダーは無効です。</translation>
    </message>
</context>
<context>
    <name>frmLocales</name>
    <message>
        <source>Locale ID</source>
        <translation>ロケール ID</translation>
    </message>
    <message>
        <source>Language|Locale ID|Hex</source>
        <translation>言語|ロケール ID|16 進</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>OK(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>キャンセル(&amp;C)</translation>
    </message>
    <message>
        <source>System</source>
        <translation>システム</translation>
    </message>
</context>
<context>
    <name>frmVelConfig</name>
    <message>
        <source>Waiting for permission to save the settings...</source>
        <translation>設定の保存の許可を待っています...</translation>
    </message>
    <message>
        <source>Failed in reading the registry.</source>
        <translation>レジストリの読み込みに失敗しました。</translation>
    </message>
    <message>
        <source>Pelta2 SDK version </source>
        <translation>Pelta2 SDK バージョン </translation>
    </message>
    <message>
        <source>Edition : </source>
        <translation>エディション : </translation>
    </message>
    <message>
        <source>VelConfig version %1.%2.%3</source>
        <translation>VelConfig バージョン %1.%2.%3</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>ファイル(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>保存(&amp;S)</translation>
    </message>
    <message>
        <source>&amp;ReLoad</source>
        <translation>再読み込み(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Import...</source>
        <translation>インポート(&amp;I)...</translation>
    </message>
    <message>
        <source>&amp;Export...</source>
        <translation>エクスポート(&amp;E)...</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>終了(&amp;X)</translation>
    </message>
    <message>
        <source>&amp;Action</source>
        <translation>操作(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Default Settings</source>
        <translation>既定の設定に戻す(&amp;D)</translation>
    </message>
    <message>
        <source>Register VEL as Loc&amp;al Server</source>
        <translation>VEL をローカル サーバーとして登録(&amp;A)</translation>
    </message>
    <message>
        <source>Register VEL as Servic&amp;e</source>
        <translation>VEL をサービスとして登録(&amp;E)</translation>
    </message>
    <message>
        <source>Service &amp;Start</source>
        <translation>サービスの開始(&amp;S)</translation>
    </message>
    <message>
        <source>Service Sto&amp;p</source>
        <translation>サービスの停止(&amp;P)</translation>
    </message>
    <message>
        <source>Service &amp;Restart</source>
        <translation>サービスの再起動(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>ヘルプ(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;Version...</source>
        <translation>バージョン情報(&amp;V)...</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>再読み込み</translation>
    </message>
    <message>
        <source>Default Settings</source>
        <translation>既定の設定に戻す</translation>
    </message>
    <message>
        <source>Service Start/Stop</source>
        <translation>サービスの開始/停止</translation>
    </message>
    <message>
        <source> Vel &amp;Engine</source>
        <translation> Vel エンジン(&amp;E)</translation>
    </message>
    <message>
        <source> Vel &amp;Provider</source>
        <translation> Vel プロバイダー(&amp;P)</translation>
    </message>
    <message>
        <source>Enabled providers</source>
        <translation>有効なプロバイダー</translation>
    </message>
    <message>
        <source>Providers</source>
        <translation>プロバイダー</translation>
    </message>
    <message>
        <source>Are you sure to register VEL.exe as a local server?</source>
        <translation>VEL.exe をローカル サーバーとして登録しますか?</translation>
    </message>
    <message>
        <source>Are you sure to register VEL.exe as a service?</source>
        <translation>VEL.exe をサービスとして登録しますか?</translation>
    </message>
    <message>
        <source>After registering it, all settings in the [Engine] tab are initialized.</source>
        <translation>登録すると、[エンジン] タブの設定はすべて初期化されます。</translation>
    </message>
    <message>
        <source>Failed in starting as service.</source>
        <translation>サービスとしての開始に失敗しました。</translation>
    </message>
    <message>
        <source>Failed in stopping the service.</source>
        <translation>サービスの停止に失敗しました。</translation>
    </message>
    <message>
        <source>No service manager can be reached (systemd on the system bus), so the engine's service cannot be started or stopped.</source>
        <translation>サービス マネージャー (システム バス上の systemd) に接続できないため、エンジンのサービスを開始も停止もできません。</translation>
    </message>
    <message>
        <source>The engine's service (vel.service) is not installed: register VEL as a service first.</source>
        <translation>エンジンのサービス (vel.service) がインストールされていません。先に VEL をサービスとして登録してください。</translation>
    </message>
    <message>
        <source>The state of the engine's service (vel.service) could not be read.</source>
        <translation>エンジンのサービス (vel.service) の状態を読み取れませんでした。</translation>
    </message>
    <message>
        <source>The engine's service is starting; wait until it runs.</source>
        <translation>エンジンのサービスは開始中です。実行されるまでお待ちください。</translation>
    </message>
    <message>
        <source>The engine's service is stopping; wait until it has stopped.</source>
        <translation>エンジンのサービスは停止中です。停止するまでお待ちください。</translation>
    </message>
    <message>
        <source>The engine's service is paused or pausing; it can be started or stopped only when it runs or has stopped.</source>
        <translation>エンジンのサービスは一時停止中です。開始や停止は、実行中か停止済みのときにだけできます。</translation>
    </message>
    <message>
        <source>The engine's service (vel.service) is not installed: register VEL as a service first. systemd says: %1</source>
        <translation>エンジンのサービス (vel.service) がインストールされていません。先に VEL をサービスとして登録してください。systemd の応答: %1</translation>
    </message>
    <message>
        <source>Controlling vel.service needs an administrator's password, and no password agent runs in this session to ask for it. systemd says: %1</source>
        <translation>vel.service の操作には管理者のパスワードが必要ですが、このセッションにはパスワードを尋ねるエージェントが動いていません。systemd の応答: %1</translation>
    </message>
    <message>
        <source>This account may not control vel.service (an administrator's password or a polkit rule is needed). systemd says: %1</source>
        <translation>このアカウントは vel.service を操作できません (管理者のパスワードか polkit の規則が必要です)。systemd の応答: %1</translation>
    </message>
    <message>
        <source>systemd says: %1</source>
        <translation>systemd の応答: %1</translation>
    </message>
    <message>
        <source>The start job of vel.service ended with the result "%1"; "journalctl -u vel.service" tells why.</source>
        <translation>vel.service の開始ジョブは結果 "%1" で終わりました。理由は "journalctl -u vel.service" で確認できます。</translation>
    </message>
    <message>
        <source>The stop job of vel.service ended with the result "%1"; "journalctl -u vel.service" tells why.</source>
        <translation>vel.service の停止ジョブは結果 "%1" で終わりました。理由は "journalctl -u vel.service" で確認できます。</translation>
    </message>
    <message>
        <source>vel.service did not stop within 60 seconds; "journalctl -u vel.service" tells more.</source>
        <translation>vel.service は 60 秒以内に停止しませんでした。詳しくは "journalctl -u vel.service" で確認できます。</translation>
    </message>
    <message>
        <source>systemd did not start vel.service; "journalctl -u vel.service" tells more.</source>
        <translation>systemd は vel.service を開始しませんでした。詳しくは "journalctl -u vel.service" で確認できます。</translation>
    </message>
    <message>
        <source>systemd did not stop vel.service; "journalctl -u vel.service" tells more.</source>
        <translation>systemd は vel.service を停止しませんでした。詳しくは "journalctl -u vel.service" で確認できます。</translation>
    </message>
    <message>
        <source>Registering VEL.exe needs administrator rights.</source>
        <translation>VEL.exe の登録には管理者権限が必要です。</translation>
    </message>
    <message>
        <source>The engine writes its registration into the settings store, which this account may not write (store %1). Run VelConfig as root, e.g. with sudo.</source>
        <translation>エンジンは登録情報を設定ストアに書き込みますが、このアカウントはストアに書き込めません (ストア %1)。sudo などで VelConfig を root として実行してください。</translation>
    </message>
</context>
<context>
    <name>modService</name>
    <message>
        <source>The file does not exist.</source>
        <translation>ファイルが存在しません。</translation>
    </message>
    <message>
        <source>It is not a file.</source>
        <translation>ファイルではありません。</translation>
    </message>
    <message>
        <source>The file is not executable.</source>
        <translation>ファイルに実行権限がありません。</translation>
    </message>
    <message>
        <source>The process could not be created.</source>
        <translation>プロセスを作成できませんでした。</translation>
    </message>
    <message>
        <source>The engine could not be started:<byte value="xd"/>
%1<byte value="xd"/>
%2</source>
        <translation>エンジンを起動できませんでした:<byte value="xd"/>
%1<byte value="xd"/>
%2</translation>
    </message>
    <message>
        <source>it was ended by signal %1 (%2)</source>
        <translation>シグナル %1 (%2) で終了しました</translation>
    </message>
    <message>
        <source>exit code %1</source>
        <translation>終了コード %1</translation>
    </message>
    <message>
        <source>%1; its last error line: %2</source>
        <translation>%1。最後のエラー出力: %2</translation>
    </message>
    <message>
        <source>The engine ended with an error:<byte value="xd"/>
%1<byte value="xd"/>
%2</source>
        <translation>エンジンがエラーで終了しました:<byte value="xd"/>
%1<byte value="xd"/>
%2</translation>
    </message>
</context>
<context>
    <name>clsPrivilegedSave</name>
    <message>
        <source>The settings could not be saved: %1</source>
        <translation>設定を保存できませんでした: %1</translation>
    </message>
    <message>
        <source>the settings service could not be reached: %1</source>
        <translation>設定サービスに接続できませんでした: %1</translation>
    </message>
    <message>
        <source>velconfig-helper, which saves the settings for users who cannot write the store, is not installed.</source>
        <translation>ストアに書き込めないユーザーの設定を保存する velconfig-helper がインストールされていません。</translation>
    </message>
    <message>
        <source>velconfig-helper could not be started (%1).</source>
        <translation>velconfig-helper を起動できませんでした (%1)。</translation>
    </message>
    <message>
        <source>the system bus does not let this user ask velconfig-helper (%1).</source>
        <translation>システム バスがこのユーザーから velconfig-helper への要求を許可していません (%1)。</translation>
    </message>
    <message>
        <source>velconfig-helper did not answer in time.</source>
        <translation>velconfig-helper が時間内に応答しませんでした。</translation>
    </message>
    <message>
        <source>velconfig-helper ended without answering (%1).</source>
        <translation>velconfig-helper が応答せずに終了しました (%1)。</translation>
    </message>
    <message>
        <source>velconfig-helper failed (%1).</source>
        <translation>velconfig-helper が失敗しました (%1)。</translation>
    </message>
    <message>
        <source>velconfig-helper gave an answer that cannot be read (%1).</source>
        <translation>velconfig-helper の応答を読み取れません (%1)。</translation>
    </message>
    <message>
        <source>the system bus cannot be reached (%1).</source>
        <translation>システム バスに接続できません (%1)。</translation>
    </message>
    <message>
        <source>velconfig-helper writes the store %1, not the store %2 they were read from.</source>
        <translation>velconfig-helper が書き込むのはストア %1 で、設定を読み込んだストア %2 ではありません。</translation>
    </message>
    <message>
        <source>velconfig-helper gave no reason.</source>
        <translation>velconfig-helper は理由を示しませんでした。</translation>
    </message>
    <message>
        <source>Saving the settings was not authorized.</source>
        <translation>設定の保存は許可されませんでした。</translation>
    </message>
    <message>
        <source>Saving the settings was not authorized: no password could be asked, since no polkit authentication agent runs for this session. Save again once one runs (a desktop session starts one; in a terminal, pkttyagent).</source>
        <translation>設定の保存は許可されませんでした: このセッションでは polkit の認証エージェントが動作していないため、パスワードを尋ねられませんでした。エージェントが動作してから、もう一度保存してください (デスクトップ セッションでは自動的に起動します。端末では pkttyagent を使います)。</translation>
    </message>
    <message>
        <source>Saving the settings was not authorized: the password dialog was closed without authenticating.</source>
        <translation>設定の保存は許可されませんでした: 認証しないままパスワードのダイアログが閉じられました。</translation>
    </message>
    <message>
        <source>Saving the settings could not be authorized: %1</source>
        <translation>設定の保存の許可を確認できませんでした: %1</translation>
    </message>
    <message>
        <source>The settings were not saved: the document is larger than %1 MB.</source>
        <translation>設定は保存されませんでした: ドキュメントが %1 MB を超えています。</translation>
    </message>
    <message>
        <source>The settings were not saved: an earlier save of this program is still waiting for authorization. Try again once it is answered.</source>
        <translation>設定は保存されませんでした: このプログラムの前回の保存が、まだ許可を待っています。その応答があってから、もう一度実行してください。</translation>
    </message>
    <message>
        <source>The settings were not saved: the helper is busy with other saves. Try again in a moment.</source>
        <translation>設定は保存されませんでした: ヘルパーはほかの保存を処理中です。しばらくしてから、もう一度実行してください。</translation>
    </message>
    <message>
        <source>The settings could not be saved: %1.</source>
        <translation>設定を保存できませんでした: %1。</translation>
    </message>
    <message>
        <source>The settings could not be saved to the store: %1.</source>
        <translation>設定をストアに保存できませんでした: %1。</translation>
    </message>
    <message>
        <source>the store refused the write</source>
        <translation>ストアが書き込みを拒否しました</translation>
    </message>
</context>
<context>
    <name>modProtectedFiles</name>
    <message>
        <source>the file is one of the settings store&apos;s journal files (store %1): write the export to another file</source>
        <translation>このファイルは設定ストアのジャーナル ファイルの 1 つです (ストア %1)。エクスポートは別のファイルに書き込んでください</translation>
    </message>
    <message>
        <source>the file is the settings store itself (store %1): write the export to another file</source>
        <translation>このファイルは設定ストアそのものです (ストア %1)。エクスポートは別のファイルに書き込んでください</translation>
    </message>
</context>
</TS>
