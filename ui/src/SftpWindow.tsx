// Stand-in for the file manager window until it is built: shows which server it was opened for.
export default function SftpWindow({ serverId }: { serverId: string }) {
  return (
    <main className="shell">
      <h1>SFTP</h1>
      <p id="sftp-server">{serverId}</p>
    </main>
  );
}
